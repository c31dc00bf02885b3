#pragma once

#include <filesystem>
#include <source_location>
#include <string_view>

namespace korvaned::logfile {

// Installs the handlers that turn an internal error on any thread (an uncaught exception, a
// failed assertion, a fatal signal) into an ERROR line in the log, a crash file in the log
// file's folder and the end of the process. The previous handlers still run afterwards.
void install_internal_error_hook(const std::filesystem::path& log_file, bool echo);

// Reports an internal error found by the program itself and ends the process.
[[noreturn]] void internal_error(std::string_view message,
                                 std::source_location where = std::source_location::current());

}  // namespace korvaned::logfile
