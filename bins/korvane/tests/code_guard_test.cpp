#include "code_guard.hpp"

#include <gtest/gtest.h>

TEST(CodeGuard, WhichCommandLinesHoldACode) {
  struct Case {
    std::vector<std::string> args;
    bool refused;
  } cases[] = {
      {{"pair", "123456"}, true},
      {{"pair", "--join", "123456"}, true},
      {{"pair", ""}, true},
      {{"pair", "--to", "192.168.1.20:47400", "--join"}, false},
      {{"pair", "--to", "123456", "--join"}, false},
      {{"pair", "--to", "", "--join"}, false},
      {{"pair", "--to", "a", "b"}, true},
      {{"pair", "--to=1.2.3.4:5", "123"}, true},
      {{"pair", "--to=1.2.3.4:5", "--join"}, false},
      {{"pair", "-"}, false},
      {{"pair"}, false},
      {{"--version", "pair", "123"}, false},
      {{"Pair", "123"}, false},
      {{"peers", "123"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korvane::holds_pairing_code(c.args), c.refused) << ::testing::PrintToString(c.args);
  }
}
