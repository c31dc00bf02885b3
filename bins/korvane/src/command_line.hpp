#pragma once

#include <string>
#include <vector>

namespace korvane {

// What reading the command line gave: the status to end with at once (help, version or a
// usage error, their text already printed), or a command to run.
struct Parsed {
  bool done = false;
  int status = 0;
};

// Reads `args` (the arguments after the program's name) with the command tree. Help and
// version go to standard output with status 0; every usage error goes to standard error with
// status 2.
Parsed parse_command_line(const std::vector<std::string>& args);

}  // namespace korvane
