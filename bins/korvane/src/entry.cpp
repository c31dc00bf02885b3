#include "entry.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "code_guard.hpp"
#include "command_line.hpp"
#include "crash_hook.hpp"
#include "exit.hpp"

namespace korvane {
namespace {

// Runs the parsed command. No command is built into the program yet, so none reaches here.
Outcome run() {
  return Exit{Exit::Kind::Refused, "this command is not built yet"};
}

}  // namespace

int main(int argc, char** argv) {
  crash::install_hook();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (holds_pairing_code(args)) {
    std::cerr << error_text(Error{std::string(kCodeOnCommandLine), {}});
    return kExitUsage;
  }
  const Parsed parsed = parse_command_line(args);
  if (parsed.done) return parsed.status;
  const Outcome outcome = run();
  if (outcome) std::cerr << failure_text(*outcome) << std::flush;
  return exit_status(outcome);
}

}  // namespace korvane
