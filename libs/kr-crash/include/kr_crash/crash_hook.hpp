#pragma once

#include <cstddef>
#include <filesystem>
#include <source_location>
#include <string_view>

namespace kr_crash {

// The crash-file text for one internal error of `program`, cut to kCrashLimit bytes at a
// character boundary with "\n[cut]\n" appended when longer. Writes into `out` (capacity `cap`),
// returns the length. Allocates nothing, so it runs inside a fatal-signal handler.
inline constexpr std::size_t kCrashLimit = 65'536;
std::size_t format_crash_text(char* out, std::size_t cap, std::string_view program,
                              std::string_view thread, std::string_view where,
                              std::string_view what, std::string_view backtrace);

// Runs first on every internal error, on the failing thread, before the crash file is written.
// It must be async-signal-safe: it may run inside a fatal-signal handler.
using ReportFn = void (*)(std::string_view where, std::string_view what, bool has_what);

// Installs the handlers that turn an internal error on any thread (an uncaught exception, a
// failed assertion, a fatal signal) into `report` (when given), a crash file
// "crash-{program}-{seconds}.txt" in `logs_folder` (none when the folder is empty) and the end
// of the process. The handlers in place before still run afterwards. `program` must outlive the
// process (a literal).
void install_hook(const std::filesystem::path& logs_folder, std::string_view program,
                  ReportFn report);

// Reports an internal error found by the program itself and ends the process.
[[noreturn]] void internal_error(std::string_view message,
                                 std::source_location where = std::source_location::current());

}  // namespace kr_crash
