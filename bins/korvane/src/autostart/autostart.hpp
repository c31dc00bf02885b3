#pragma once

// The commands that decide whether korvaned starts at every login of this user, and that bring
// it up or down now: `autostart on|off|status` and `start`.

#include <filesystem>
#include <string>
#include <variant>

#include "cli.hpp"
#include "exit.hpp"

namespace korvane::autostart {

// The korvaned in the folder of the running korvane.
std::variant<std::filesystem::path, Failure> daemon_path();
// As daemon_path, and an error when no file is there.
std::variant<std::filesystem::path, Failure> daemon_beside();

// Notes that KORVANE_HOME and KORVANE_CONFIG of this shell do not reach a korvaned started at
// login.
void note_env_overrides();

struct AutostartReport {
  std::string text;      // lines, each with its line end
  bool healthy = false;  // starts at login, and answers now as this build
};
std::variant<AutostartReport, Failure> status();

Outcome print_status();
Outcome on(const std::filesystem::path& daemon);
Outcome on_command();
Outcome off();
// `autostart on`, `off` or `status`.
Outcome command(AutostartAction action);
// Starts korvaned of this build now, leaving the login entry as it is.
Outcome start_command();

}  // namespace korvane::autostart
