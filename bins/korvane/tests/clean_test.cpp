#include "render/clean.hpp"

#include <gtest/gtest.h>

using korvane::render::clean;
using korvane::render::clean_lines;

TEST(Clean, Characters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\tb", "a b"},
      {"\x1b[31mred", " [31mred"},
      {"ab\xe2\x80\xae"
       "cd",
       "ab cd"},  // right-to-left override
      {"a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},                                     // no-break space stays
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // an emoji stays
      {"\xc2\x85\xc2\xad\xef\xbb\xbf", "   "},   // C1 control, soft hyphen, byte order mark
      {"\xe2\x80\x90", "\xe2\x80\x90"},          // a hyphen stays
      {"x\xff"
       "y",
       "x\xef\xbf\xbd"
       "y"},  // invalid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

TEST(Clean, Lines) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"one \r\ntwo\t\n", "one\ntwo"},
      {"", ""},
      {"\n", ""},
      {"a\n\nb", "a\n\nb"},
      {"a\xe2\x80\x8b\xe3\x80\x80", "a"},  // hidden and wide spaces at the end
      {"  lead", "  lead"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_lines(c.in), c.out) << c.in;
}

TEST(Clean, Quoted) {
  EXPECT_EQ(korvane::render::quoted("a\"b\\c\n\r\t\x1b\xe2\x80\xae\xff"),
            "\"a\\\"b\\\\c\\n\\r\\t\\u{1b}\\u{202e}\xef\xbf\xbd\"");
  EXPECT_EQ(korvane::render::quoted(""), "\"\"");
}
