#include "entry.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "code_guard.hpp"
#include "command_tree.hpp"
#include "crash_hook.hpp"
#include "exit.hpp"
#include "run.hpp"

namespace korvane {

int main(int argc, char** argv, const kr_ddc::session::Platform& displays) {
  crash::install_hook();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (holds_pairing_code(args)) {
    std::cerr << error_text(Error{std::string(kCodeOnCommandLine), {}});
    return kExitUsage;
  }
  auto parsed = parse_command_line(args);
  if (const auto* ended = std::get_if<Ended>(&parsed)) return ended->status;
  const Outcome outcome = run(std::get<Cli>(parsed), displays);
  if (outcome) std::cerr << failure_text(*outcome) << std::flush;
  return exit_status(outcome);
}

}  // namespace korvane
