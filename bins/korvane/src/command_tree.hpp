#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"

namespace korvane {

// Reading the command line ended the run: help or version printed to standard output (status
// 0), or a usage error printed to standard error (status 2).
struct Ended {
  int status = 0;
};

// Reads `args` (the arguments after the program's name) with the command tree into the typed
// record, or prints what ends the run.
std::variant<Cli, Ended> parse_command_line(const std::vector<std::string>& args);

}  // namespace korvane
