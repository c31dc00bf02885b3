#include <gtest/gtest.h>

#include "seat.hpp"

TEST(Address, HostAndPort) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"192.168.1.20:47400", true},
      {"desk.local:1", true},
      {"[fe80::1]:65535", true},
      {"h:+80", true},
      {"h:65536", false},
      {"h:0", false},
      {"h:", false},
      {"h:+", false},
      {"h:-1", false},
      {":80", false},
      {"h", false},
      {"fe80::1:80", false},
      {"[]:80", false},
      {"a b:80", false},
      {"a\xc2\xa0"
       "b:80",
       false},
      {"a/b:80", false},
      {"a\x01:80", false},
  };
  for (const auto& c : cases) {
    const auto result = korvane::parse_address(c.text);
    EXPECT_EQ(std::holds_alternative<std::string>(result), c.ok) << c.text;
  }
  const auto refused = korvane::parse_address("a\"b\n:x");
  ASSERT_TRUE(std::holds_alternative<korvane::Failure>(refused));
  EXPECT_EQ(std::get<korvane::Error>(std::get<korvane::Failure>(refused)).message,
            "\"a\\\"b\\n:x\" is not an address: give it as host:port, as `korvane status` "
            "shows it on that computer, for example 192.168.1.20:47400");
}
