#include "kr_core/id.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_core/id_format.hpp"

using kr_core::id::SeatId;
using kr_core::id::SeatName;
using kr_core::id::SeatNameError;

namespace {

SeatId counting_id() {
  SeatId::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return SeatId(bytes);
}

constexpr std::string_view kCountingHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

}  // namespace

TEST(SeatId, WritesHexFingerprintAndDebugForms) {
  SeatId id = counting_id();
  EXPECT_EQ(id.to_hex(), kCountingHex);
  EXPECT_EQ(id.fingerprint(), "0001-0203-0405-0607");
  EXPECT_EQ(id.debug(), "SeatId(0001-0203-0405-0607)");
  EXPECT_EQ(fmt::format("{}", id), "0001-0203-0405-0607");

  SeatId::Bytes bytes{};
  bytes = {0x3f, 0x2a, 0x09, 0xbc, 0x77, 0xd1, 0xe0, 0x04, 0xff};
  EXPECT_EQ(SeatId(bytes).fingerprint(), "3f2a-09bc-77d1-e004");
}

TEST(SeatId, ReadsOnlyExactly64HexDigits) {
  std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  std::string lower(kCountingHex);
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {lower, true},
      {upper, true},
      {" \t\n" + upper + "\r\n ", true},
      {"\u00a0\u3000" + lower + "\u2028", true},  // Unicode white space trims too
      {lower.substr(1), false},                   // 63 digits
      {lower + "0", false},                       // 65 digits
      {"+" + lower.substr(1), false},
      {"-" + lower.substr(1), false},
      {lower.substr(0, 30) + "+" + lower.substr(31), false},
      {lower.substr(0, 30) + "-" + lower.substr(31), false},
      {lower.substr(0, 62) + "g0", false},
      {lower.substr(0, 62) + "\u00e9", false},  // 64 bytes, not ASCII
      {lower.substr(0, 31) + " " + lower.substr(32), false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto id = SeatId::from_hex(c.text);
    ASSERT_EQ(id.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*id, counting_id()) << c.text;
      EXPECT_EQ(id->to_hex(), kCountingHex);
    } else {
      EXPECT_EQ(id.error(), SeatNameError::not_a_key());
      EXPECT_EQ(id.error().message(), "not a seat key: expected 64 hex digits");
    }
  }
}

TEST(SeatId, OrdersByBytesFromByteZero) {
  SeatId::Bytes a{}, b{};
  a[0] = 1;
  b[31] = 0xff;
  EXPECT_LT(SeatId(b), SeatId(a));
  b[0] = 1;
  EXPECT_LT(SeatId(a), SeatId(b));
  EXPECT_EQ(SeatId(a), SeatId(a));
}

TEST(SeatName, ParseAcceptsAndRefuses) {
  struct Case {
    std::string text;
    std::optional<SeatNameError::Kind> refused;
  };
  const std::string thirty_two(32, 'z');
  const std::vector<Case> cases = {
      {"a", {}},
      {"a-", {}},
      {"a--b", {}},
      {"0", {}},
      {"homes", {}},
      {thirty_two, {}},
      {"0123456789-abcdefghijklmnopqrstu", {}},
      {"-a", SeatNameError::Kind::BadName},
      {"A", SeatNameError::Kind::BadName},
      {"Home", SeatNameError::Kind::BadName},
      {"a_b", SeatNameError::Kind::BadName},
      {"a b", SeatNameError::Kind::BadName},
      {" a", SeatNameError::Kind::BadName},
      {"", SeatNameError::Kind::BadName},
      {thirty_two + "z", SeatNameError::Kind::BadName},
      {"caf\u00e9", SeatNameError::Kind::BadName},
      {"next", SeatNameError::Kind::Reserved},
      {"home", SeatNameError::Kind::Reserved},
      {"this", SeatNameError::Kind::Reserved},
      {"none", SeatNameError::Kind::Reserved},
      {"bluetooth", SeatNameError::Kind::Reserved},
      {"all", SeatNameError::Kind::Reserved},
      {"own", SeatNameError::Kind::Reserved},
  };
  for (const auto& c : cases) {
    auto by_view = SeatName::parse(std::string_view(c.text));
    auto by_value = SeatName::parse(std::string(c.text));
    ASSERT_EQ(by_view.ok(), !c.refused) << c.text;
    ASSERT_EQ(by_value.ok(), !c.refused) << c.text;
    if (!c.refused) {
      EXPECT_EQ(by_view->str(), c.text);
      EXPECT_EQ(*by_view, *by_value);
    } else {
      EXPECT_EQ(by_view.error().kind(), *c.refused) << c.text;
      EXPECT_EQ(by_view.error().text(), c.text);
      EXPECT_EQ(by_view.error(), by_value.error());
    }
  }
}

TEST(SeatName, ErrorSentences) {
  EXPECT_EQ(SeatName::parse("My_PC").error().message(),
            "My_PC cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', "
            "starting with a letter or digit");
  EXPECT_EQ(SeatName::parse("").error().message(),
            " cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', starting "
            "with a letter or digit");
  EXPECT_EQ(SeatName::parse("bluetooth").error().message(),
            "bluetooth cannot be a seat name: the command line uses that word");
  EXPECT_EQ(fmt::format("{}", SeatName::parse("own").error()),
            "own cannot be a seat name: the command line uses that word");
}

TEST(SeatName, DisplayAndDebugForms) {
  auto name = SeatName::parse("seat-2");
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(fmt::format("[{}]", *name), "[seat-2]");
  EXPECT_EQ(name->debug(), "SeatName(\"seat-2\")");
}

TEST(SeatName, FromHostMakesAValidName) {
  struct Case {
    std::string host;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"Office PC", "office-pc"},
      {"studio.local", "studio"},
      {"  studio.local\n", "studio"},
      {"studio.local.", "studio-local"},
      {"Mac.LOCAL", "mac-local"},
      {".local", "seat"},
      {"my__box--2", "my-box-2"},
      {"-x-", "x"},
      {"HOME", "home-seat"},
      {"own.local", "own-seat"},
      {"", "seat"},
      {" \t ", "seat"},
      {"!!!...???", "seat"},
      {std::string(40, 'Q'), std::string(32, 'q')},
      {std::string(31, 'a') + "-bcd", std::string(31, 'a')},  // cut at 32, then "-" dropped
      {"caf\u00e9-bar", "caf-bar"},
      {"\u212a\u0130X", "ki-x"},  // Kelvin sign lower-cases to k, İ to i and a combining dot
      {"\u00a0\u2003host\u3000", "host"},
      {"Stra\u00dfe", "stra-e"},
      {"\xff\xfe"
       "box",
       "box"},  // invalid UTF-8 counts as other characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeatName::from_host(c.host).str(), c.name) << c.host;
  }
}
