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

TEST(KorvaneEntry, CommandsNotBuiltYetSaySoWithOne) {
  const auto ran = run_korvane({"probe"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "Error: `korvane probe` is not built yet\n");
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
