#include "exit.hpp"

#include <gtest/gtest.h>

using korvane::Error;
using korvane::Exit;
using korvane::Failure;
using korvane::Outcome;

TEST(ErrorText, Causes) {
  struct Case {
    Error error;
    const char* text;
  } cases[] = {
      {{"cannot write x", {}}, "Error: cannot write x\n"},
      {{"cannot write x", {"disk full\nsecond line"}},
       "Error: cannot write x\n\nCaused by:\n    disk full\n    second line\n"},
      {{"outer", {"middle", "inner\nmore"}},
       "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n       more\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(korvane::error_text(c.error), c.text);
}

TEST(ErrorText, ElevenCausesKeepTheFieldOfFive) {
  Error error{"e", {}};
  for (int i = 0; i < 11; ++i) error.causes.push_back("c");
  const std::string text = korvane::error_text(error);
  EXPECT_NE(text.find("\n    9: c\n   10: c\n"), std::string::npos) << text;
}

TEST(ExitStatus, EachOutcome) {
  struct Case {
    Outcome outcome;
    int status;
    const char* err;
  } cases[] = {
      {std::nullopt, 0, ""},
      {Failure{Exit{Exit::Kind::Refused, "no"}}, 1, "Error: no\n"},
      {Failure{Exit{Exit::Kind::Unreachable, "korvaned is not running"}}, 3,
       "Error: korvaned is not running\n"},
      {Failure{Exit{Exit::Kind::Interrupted, "Stopped."}}, 130, "Stopped.\n"},
      {Failure{Exit{Exit::Kind::Quiet, ""}}, 1, ""},
      {Failure{Exit{Exit::Kind::QuietUnreachable, ""}}, 3, ""},
      {Failure{Error{"plain", {}}}, 1, "Error: plain\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korvane::exit_status(c.outcome), c.status);
    EXPECT_EQ(c.outcome ? korvane::failure_text(*c.outcome) : "", c.err);
  }
}
