#pragma once

#include <cstddef>
#include <filesystem>
#include <source_location>
#include <string_view>

namespace korvaned::logfile {

// The crash-file text for one internal error, cut to kCrashLimit bytes at a character
// boundary with "\n[cut]\n" appended when longer. Writes into `out` (capacity `cap`), returns
// the length. Allocates nothing, so it runs inside a fatal-signal handler.
inline constexpr std::size_t kCrashLimit = 65'536;
std::size_t format_crash_text(char* out, std::size_t cap, std::string_view thread,
                              std::string_view where, std::string_view what,
                              std::string_view backtrace);

// Installs the handlers that turn an internal error on any thread (an uncaught exception, a
// failed assertion, a fatal signal) into an ERROR line in the log, a crash file in the log
// file's folder and the end of the process. The previous handlers still run afterwards.
void install_internal_error_hook(const std::filesystem::path& log_file, bool echo);

// Reports an internal error found by the program itself and ends the process.
[[noreturn]] void internal_error(std::string_view message,
                                 std::source_location where = std::source_location::current());

}  // namespace korvaned::logfile
