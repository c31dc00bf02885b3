#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_core/files.hpp"

using kr_core::files::OfferId;

TEST(OfferId, ReadsExactly32HexDigits) {
  const OfferId::Bytes bytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const std::string lower = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(OfferId(bytes).to_hex(), lower);

  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {lower, true},
      {"00112233445566778899AABBCCDDEEFF", true},
      {lower + " ", false},
      {" " + lower, false},
      {lower.substr(1), false},
      {lower + "0", false},
      {lower.substr(0, 31) + "g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto id = OfferId::from_hex(c.text);
    ASSERT_EQ(id.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(id->bytes(), bytes);
      EXPECT_EQ(id->to_hex(), lower);
    }
  }
}
