#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_guard.hpp"
#include "kr_test/run_korvane.hpp"

using korvane_test::run_korvane;

namespace {

const std::string kGuardText = "Error: " + std::string(korvane::kCodeOnCommandLine) + "\n";
constexpr const char* kAbout =
    "Move keyboard and mouse between the computers on your desk, and the shared monitor with them";
constexpr const char* kAfterHelpEnd =
    "Exit status: 0 done; 1 it could not be done, and the message says why;\n"
    "2 the command line is wrong; 3 korvaned could not be asked.\n";

}  // namespace

TEST(KorvaneEntry, VersionAndHelpGoToStandardOutput) {
  for (const char* flag : {"--version", "-V"}) {
    const auto ran = run_korvane({flag});
    EXPECT_EQ(ran.status, 0) << flag;
    EXPECT_EQ(ran.out, "korvane 0.9.0\n") << flag;
    EXPECT_EQ(ran.err, "") << flag;
  }
  // The guard looks only at command lines that start with "pair".
  const auto version = run_korvane({"--version", "pair", "123"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "korvane 0.9.0\n");

  for (const char* flag : {"--help", "-h"}) {
    const auto ran = run_korvane({flag});
    EXPECT_EQ(ran.status, 0) << flag;
    EXPECT_NE(ran.out.find(kAbout), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find(kAfterHelpEnd), std::string::npos) << ran.out;
    EXPECT_EQ(ran.err, "");
  }
}

TEST(KorvaneEntry, NoCommandShowsTheHelpAsAUsageError) {
  const auto ran = run_korvane({});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find(kAbout), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find(kAfterHelpEnd), std::string::npos) << ran.err;
}

TEST(KorvaneEntry, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"no-such-command"}, {"--no-such-flag"}}) {
    const auto ran = run_korvane(args);
    EXPECT_EQ(ran.status, 2) << args.front();
    EXPECT_EQ(ran.out, "") << args.front();
    EXPECT_NE(ran.err, "") << args.front();
  }
}

TEST(KorvaneEntry, APairingCodeOnTheCommandLineIsRefusedBeforeParsing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pair", "123456"}, {"pair", "--join", "123456"}, {"pair", ""}}) {
    const auto ran = run_korvane(args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, kGuardText);
  }
}

TEST(KorvaneEntry, ShortAndLongHelp) {
  const std::string paragraph = "Ctrl+C closes the pairing window.";
  const auto brief = run_korvane({"pair", "-h"});
  EXPECT_EQ(brief.status, 0);
  EXPECT_NE(brief.out.find("Pair this computer with another one, by a six-digit code"),
            std::string::npos)
      << brief.out;
  EXPECT_EQ(brief.out.find(paragraph), std::string::npos) << brief.out;
  const auto full = run_korvane({"pair", "--help"});
  EXPECT_EQ(full.status, 0);
  EXPECT_NE(full.out.find("Pair this computer with another one, by a six-digit code.\n\nRun "),
            std::string::npos)
      << full.out;
  EXPECT_NE(full.out.find(paragraph), std::string::npos) << full.out;
}

TEST(KorvaneEntry, ConfigAloneShowsItsHelpAsAUsageError) {
  const auto ran = run_korvane({"config"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("Inspect and edit stored configuration"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("can-pull"), std::string::npos) << ran.err;
}

TEST(KorvaneEntry, OnlyTheTopLevelHelpEndsWithTheAfterHelp) {
  const auto top = run_korvane({"help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find(kAfterHelpEnd), std::string::npos) << top.out;
  // The command list ends with the last command, then the parser's help command.
  EXPECT_LT(top.out.find("\n  hotkey "), top.out.find("\n  help ")) << top.out;
  const auto game = run_korvane({"help", "game"});
  EXPECT_EQ(game.status, 0);
  EXPECT_NE(game.out.find("Game mode: less delay for the pointer and for sound"), std::string::npos)
      << game.out;
  EXPECT_EQ(game.out.find("Exit status:"), std::string::npos) << game.out;
}

TEST(KorvaneEntry, WhatANewUserTypesIsAnsweredInThisBuildsWords) {
  const std::string options =
      "Options:\n  -h,--help                   Print this help message and exit\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"foo"},
       2,
       "",
       "error: foo is not a korvane command\n\nFor more information, try '--help'.\n"},
      {{"fo\x1b[2Jo"},
       2,
       "",
       "error: fo [2Jo is not a korvane command\n\nFor more information, try '--help'.\n"},
      {{"home", "--help"},
       0,
       "Bring keyboard and mouse home to this computer\nUsage: korvane home [OPTIONS]\n\n" +
           options + "\n",
       ""},
      {{"config", "path", "-h"},
       0,
       "Print the config file path\nUsage: korvane config path [OPTIONS]\n\n" + options + "\n",
       ""},
      {{"help", "lock"},
       0,
       "Lock a computer of the desk: its lock screen shows, as its own lock keys would show it. "
       "With no name, this one\nUsage: korvane lock [OPTIONS] [SEAT]\n\nPositionals:\n  SEAT "
       "TEXT:TEXT              The computer, as `korvane peers` names it\n\n" +
           options + "\n",
       ""},
      {{"lock", "--help"},
       0,
       "Lock a computer of the desk: its lock screen shows, as its own lock keys would show it. "
       "With no name, this one.\n\nThis locks only the one named. A paired computer locks only if "
       "it lets this one type there.\nUsage: korvane lock [OPTIONS] [SEAT]\n\nPositionals:\n  "
       "SEAT TEXT:TEXT              The computer, as `korvane peers` names it\n\n" +
           options + "\n",
       ""},
      {{"layout", "--help"},
       0,
       "Screens side by side: every computer's displays, where this computer's layout puts each, "
       "and who the shared monitor shows.\n\nThe [layout] section of korvaned.toml places them, "
       "each computer's top-left corner under [layout.seats] in tenths of a millimetre (this list "
       "shows centimetres); then the pointer pushed past an edge where another computer's screen "
       "touches crosses to "
       "it, keyboard with it, and comes back the same way. `shared` marks a computer's display "
       "as the shared monitor by hand.\nUsage: korvane layout [OPTIONS] [SUBCOMMAND]\n\n" +
           options +
           "\nSubcommands:\n  shared                      Mark a computer's display as the "
           "shared monitor by hand, where Korvane cannot tell it or switch it; with no display, "
           "take the mark out\n  help                        Print this message or the help of "
           "the given subcommand(s)\n\n",
       ""},
      {{"firewall", "--help"},
       0,
       "Whether firewalld lets the korvaned beside this korvane in, or let it in, or take it out "
       "again.\n\nWith no action, says how it stands, and exits with 1 when other computers may "
       "not reach korvaned. `allow` and `remove` ask for an administrator once, through a polkit "
       "prompt, and add a line to firewall.log in korvane's log folder. Without firewalld "
       "running, nothing is needed.\nUsage: korvane firewall [OPTIONS] [SUBCOMMAND]\n\n" +
           options +
           "  --unattended                Wait 20 seconds rather than two minutes for the "
           "administrator prompt to be answered: for a silent install, which nobody may be "
           "watching\n\nSubcommands:\n  allow                       Let korvaned in on UDP (its "
           "port and mDNS) in the firewalld zones in use and the default zone, through one "
           "administrator prompt\n  remove                      Take korvaned's port and mDNS "
           "out of every firewalld zone that lists them, through one administrator prompt\n  "
           "help                        Print this message or the help of the given "
           "subcommand(s)\n\n",
       ""},
  };
  for (const Case& c : cases) {
    const auto ran = run_korvane(c.args);
    EXPECT_EQ(ran.status, c.status) << c.args.front();
    EXPECT_EQ(ran.out, c.out) << c.args.front();
    EXPECT_EQ(ran.err, c.err) << c.args.front();
  }
  // A command that needs a nested one names itself whole in its usage line.
  const auto config = run_korvane({"config"});
  EXPECT_NE(config.err.find("\nUsage: korvane config [OPTIONS] SUBCOMMAND\n"), std::string::npos)
      << config.err;
}
