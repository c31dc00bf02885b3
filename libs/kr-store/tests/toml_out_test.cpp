#include "kr_store/toml_out.hpp"

#include <gtest/gtest.h>

#include <toml++/toml.h>

namespace kr_store::toml_out {
namespace {

TEST(TomlOut, Lines) {
  std::string out;
  int_line(out, "version", 1);
  u64_line(out, "paired_at", 18446744073709551615ull);
  bool_line(out, "keyboard", true);
  bool_line(out, "sound", false);
  str_line(out, "name", "desk");
  opt_str_line(out, "manual_addr", std::nullopt);
  opt_str_line(out, "manual_addr", std::string("pc.lan:47400"));
  str_line(out, "odd key", "x");
  EXPECT_EQ(out,
            "version = 1\n"
            "paired_at = 18446744073709551615\n"
            "keyboard = true\n"
            "sound = false\n"
            "name = \"desk\"\n"
            "manual_addr = \"pc.lan:47400\"\n"
            "\"odd key\" = \"x\"\n");
}

TEST(TomlOut, StringFormsReadBackAsTheSameText) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"[fe80::1%3]:47400", "\"[fe80::1%3]:47400\""},
      {"tab\there", "\"tab\there\""},
      {"", "\"\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"C:\\Users", "'C:\\Users'"},
      {"it's \"x\"", "\"it's \\\"x\\\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {std::string("nul\0del\x7f", 8), "\"nul\\u0000del\\u007F\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    std::string out;
    str_line(out, "k", c.text);
    EXPECT_EQ(out, "k = " + c.written + "\n");
    auto doc = toml::parse(out);
    EXPECT_EQ(doc["k"].value<std::string>(), c.text) << out;
  }
  EXPECT_EQ(key("a.b"), "\"a.b\"");
  EXPECT_EQ(key(""), "\"\"");
  EXPECT_EQ(key("Ab_9-"), "Ab_9-");
}

}  // namespace
}  // namespace kr_store::toml_out
