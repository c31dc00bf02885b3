#include "kr_core/bt_addr.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_core/bt_addr_format.hpp"

using kr_core::BtAddr;

TEST(BtAddr, ReadsEveryWrittenFormAndWritesUpperCaseWithColons) {
  const std::vector<std::string> good = {
      "0a:1b:2c:3d:4e:5f",
      "0A-1B-2C-3D-4E-5F",
      "0a:1B-2c:3D-4e:5F",
      "0a1b2c3d4e5f",
      " \t0a:1b:2c:3d:4e:5f\n",
      "  0A-1B-2C-3D-4E-5F ",
      "\u00a00a:1B-2c:3D-4e:5F\u3000",
      "\r\n0a1b2c3d4e5f  ",
  };
  for (const auto& text : good) {
    auto addr = BtAddr::parse(text);
    ASSERT_TRUE(addr.ok()) << text;
    EXPECT_EQ(addr->bytes(), (BtAddr::Bytes{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f})) << text;
    EXPECT_EQ(addr->to_text(), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(fmt::format("{}", *addr), "0A:1B:2C:3D:4E:5F");
  }
}

TEST(BtAddr, RefusalKeepsTheTextAsPassed) {
  const std::vector<std::string> bad = {
      "aa:bb:cc:dd:ee",        // five pairs
      "aa:bb:cc:dd:ee:ff:00",  // seven pairs
      "aa:bb:c:dd:ee:ff",      // a part of one digit
      "aa:bb:ccc:dd:ee:ff",    // a part of three digits
      "aa:bb:cc:dd:ee:ff:",    // trailing separator
      ":aa:bb:cc:dd:ee:ff",   "aa::bb:cc:dd:ee:ff",
      "aabbccddeefg",  // 12 characters with a G
      "aa:bb:cc:dd:ee:fg",    "aabbccddeef",        "aabbccddeeff0",
      "aa bb cc dd ee ff",    " aa:bb:cc:dd:ee ",   "",
      "+a:bb:cc:dd:ee:ff",
  };
  for (const auto& text : bad) {
    auto addr = BtAddr::parse(text);
    ASSERT_FALSE(addr.ok()) << text;
    EXPECT_EQ(addr.error().text(), text);
  }
}
