#include "kr_core/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", ""},
      {"  a b  ", "a b"},
      {"\u3000x\u00a0", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not White_Space
      {"\xff x \xff", "\xff x \xff"},      // invalid bytes stop the trimming
      {" \xc2", "\xc2"},                   // a cut-off sequence at the end stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kr_core::trim_white_space(c.text), c.trimmed) << c.text;
  }
}
