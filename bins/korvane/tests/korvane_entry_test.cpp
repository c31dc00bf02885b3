#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_guard.hpp"
#include "run_korvane.hpp"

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
