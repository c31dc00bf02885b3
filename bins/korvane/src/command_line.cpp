#include "command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string_view>

#include "exit.hpp"
#include "kr_core/version.hpp"

namespace korvane {
namespace {

constexpr std::string_view kAbout =
    "Move keyboard and mouse between the computers on your desk, and the shared monitor with "
    "them";

constexpr std::string_view kAfterHelp =
    "Start here, on each computer:\n"
    "    korvane autostart on      # start korvaned now and at every login\n"
    "Then pair two computers:\n"
    "    korvane pair              # on one: it shows a six-digit code\n"
    "    korvane pair --join       # on the other: type that code when asked\n"
    "Then move keyboard and mouse:\n"
    "    korvane move next         # or F11; home after the last\n"
    "    korvane home              # or Ctrl+Alt+Super+H\n"
    "    korvane panic             # or Ctrl+Alt+Super+Escape: stops everything\n"
    "Super is the Windows key on a PC, and Command on a Mac, where F11 is Fn+F11.\n"
    "`korvane status` shows how things stand; `korvane report` writes a file\n"
    "to attach to a bug report.\n"
    "\n"
    "Exit status: 0 done; 1 it could not be done, and the message says why;\n"
    "2 the command line is wrong; 3 korvaned could not be asked.";

void build_tree(CLI::App& app) {
  app.description(std::string(kAbout));
  app.footer(std::string(kAfterHelp));
  app.set_version_flag("-V,--version", "korvane " + std::string(kr_core::kVersion));
  app.require_subcommand(1);
}

}  // namespace

Parsed parse_command_line(const std::vector<std::string>& args) {
  CLI::App app{"", "korvane"};
  build_tree(app);
  // The program with no command at all shows its help as the usage error.
  if (args.empty()) {
    std::cerr << app.help();
    return {true, kExitUsage};
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return {true, kExitDone};
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return {true, kExitDone};
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\nFor more information, try '--help'.\n";
    return {true, kExitUsage};
  }
  return {};
}

}  // namespace korvane
