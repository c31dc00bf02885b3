#include "kr_api/json_write.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kr_api/envelope.hpp"
#include "kr_api/response.hpp"

namespace json = kr_api::json;

namespace {

std::string str(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

}  // namespace

TEST(JsonWrite, Escapes) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é ✓ 𝄞", "\"é ✓ 𝄞\""},
      {"a/b", R"("a/b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.text), c.written) << c.text;
}

TEST(JsonWrite, EveryInvalidSequenceBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\xff"
       "b",
       "\"a" + r + "b\""},
      {"\xc3", "\"" + r + "\""},  // cut short at the end
      {"\xe2\x9c"
       "x",
       "\"" + r + "x\""},                                 // a two-byte prefix of three
      {"\xc0\xaf", "\"" + r + r + "\""},                  // overlong: two bad bytes
      {"\xed\xa0\x80", "\"" + r + r + r + "\""},          // a surrogate
      {"\xf4\x90\x80\x80", "\"" + r + r + r + r + "\""},  // beyond U+10FFFF
      {"\x80\x80", "\"" + r + r + "\""},
      {"ok\xf0\x9f\x98\x80", "\"ok\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.text), c.written);
}

TEST(JsonWrite, NumbersAndAnswerLine) {
  std::string out;
  json::write_unsigned(out, std::numeric_limits<std::uint64_t>::max());
  out += ',';
  json::write_signed(out, -2147483648LL);
  out += ',';
  json::write_unsigned(out, 0);
  EXPECT_EQ(out, "18446744073709551615,-2147483648,0");

  EXPECT_EQ(kr_api::answer_line(kr_api::Response::Done{"ok"}),
            "{\"api\":8,\"build\":\"0.9.0\",\"body\":{\"kind\":\"done\",\"message\":\"ok\"}}\n");
  EXPECT_EQ(kr_api::answer_line(kr_api::Response::failed("no")),
            "{\"api\":8,\"build\":\"0.9.0\",\"body\":{\"kind\":\"failed\",\"message\":\"no\"}}\n");
  EXPECT_EQ(json::to_json(kr_api::Response::failed(
                "x", kr_api::Said::make("c").with("to", "9").with("from", "1"))),
            R"({"kind":"failed","message":"x","said":{"code":"c","args":{"from":"1","to":"9"}}})");
}
