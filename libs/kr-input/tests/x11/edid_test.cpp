// The EDID decoder beside edid-decode, on small made-up blocks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "edid_fixture.hpp"
#include "kr_input/edid.hpp"
#include "kr_test/xvfb.hpp"

namespace kr_input::testing {
namespace {

// What edid-decode tells of the block, in the decoder's terms.
EdidFacts edid_decode(const std::vector<std::uint8_t>& block) {
  char path[] = "/tmp/kr-edid-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ::close(fd);
  const std::string out = run({"edid-decode", path}, "").out;
  ::unlink(path);
  EdidFacts f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("Manufacturer: ([A-Z]{3})\n"))) f.vendor = m[1];
  if (std::regex_search(out, m, std::regex("Model: (\\d+)\n")) && std::stoul(m[1]) != 0) {
    f.product = static_cast<std::uint16_t>(std::stoul(m[1]));
  }
  if (std::regex_search(out, m, std::regex("Display Product Name: '(.*)'"))) f.name = m[1];
  if (std::regex_search(out, m, std::regex("Display Product Serial Number: '(.*)'"))) {
    f.serial = m[1];
  } else if (std::regex_search(out, m, std::regex("Serial Number: (\\d+)\n"))) {
    f.serial = m[1];
  }
  return f;
}

TEST(Edid, DecodesAsEdidDecodeDoes) {
  const EdidSpec cases[] = {
      {maker("DEL"), 0xA0B1, 12345678, {{0xFC, "DELL U2720Q"}, {0xFF, "ABC123"}}},
      {maker("GSM"), 0x5B7F, 0x01020304, {{0xFC, "LG HDR 4K"}}},  // serial by number
      {maker("AUO"), 0, 0, {}},                                   // no product, no serial
      {maker("BOE"), 0x0747, 0, {{0xFF, "  S/N 42  "}, {0xFC, "Panel 13 inch"}}},  // 13 letters
      {maker("ZZZ"), 1, 7, {{0xFC, "Name   "}}},  // trailing spaces
  };
  for (const EdidSpec& c : cases) {
    const auto block = make_edid(c);
    const EdidFacts want = edid_decode(block);
    EXPECT_EQ(decode_edid(block), want) << want.vendor.value_or("-");
    EXPECT_TRUE(want.vendor) << "edid-decode read the maker";
  }
}

TEST(Edid, KnownFieldsOfOneBlock) {
  const auto block = make_edid({maker("DEL"), 0xA0B1, 12345678, {{0xFC, "DELL U2720Q"}}});
  EXPECT_EQ(decode_edid(block),
            (EdidFacts{"DEL", std::uint16_t{0xA0B1}, "12345678", "DELL U2720Q"}));
}

TEST(Edid, NotAnEdidSaysNothing) {
  auto block = make_edid({maker("DEL"), 1, 1, {{0xFC, "X"}}});
  EXPECT_EQ(decode_edid(std::span(block).first(127)), EdidFacts{});
  block[1] = 0;
  EXPECT_EQ(decode_edid(block), EdidFacts{});
  EXPECT_EQ(decode_edid({}), EdidFacts{});
}

TEST(Edid, MakerCodesOutsideTheLettersAreNone) {
  const std::pair<std::uint16_t, std::optional<std::string>> cases[] = {
      {0, std::nullopt},
      {maker("AAA"), "AAA"},
      {maker("ZZZ"), "ZZZ"},
      {0x8000 | maker("ABC"), std::nullopt},
      {(27 << 10) | (1 << 5) | 1, std::nullopt},
      {(1 << 10) | (0 << 5) | 1, std::nullopt},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(vendor_letters(code), want) << code;
}

}  // namespace
}  // namespace kr_input::testing
