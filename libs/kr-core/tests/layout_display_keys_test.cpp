#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kr_core/layout/screens.hpp"

namespace {

using kr_core::layout::Display;
using kr_core::layout::DisplayIdentity;
using kr_core::layout::Model;

TEST(DisplayModelKey, FromVendorAndProductElseName) {
  struct Case {
    Model model;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {{" abc ", 0xA0, std::nullopt}, "ABC:00a0"},
      {{"abc", 0xAB12, "X27"}, "ABC:ab12"},
      {{"dEl", 0xFFFF, std::nullopt}, "DEL:ffff"},
      {{"abc", 0, std::nullopt}, "ABC:0000"},
      // A vendor without a product falls to the name, trimmed, case unchanged.
      {{"abc", std::nullopt, " X27 "}, "X27"},
      {{"  ", 0x12, "Model x"}, "Model x"},
      {{"", std::nullopt, std::nullopt}, std::nullopt},
      {{std::nullopt, 0x12, " \t"}, std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      // Unicode white space is trimmed too (U+00A0 and U+3000).
      {{"\xC2\xA0"
        "abc\xE3\x80\x80",
        1, std::nullopt},
       "ABC:0001"},
  };
  for (const auto& c : cases) {
    Display display;
    display.model = c.model;
    EXPECT_EQ(display.model_key(), c.key)
        << c.model.vendor.value_or("<none>") << " / " << c.model.name.value_or("<none>");
  }
}

TEST(DisplayIdentity, MatchesKeyOrLabel) {
  struct Case {
    DisplayIdentity identity;
    std::string key;
    std::string label;
    bool matches;
  };
  const DisplayIdentity abc{"abc", std::nullopt, std::nullopt, 0xAB12};
  const Case cases[] = {
      {abc, "ABC:AB12:noserial", "", true},
      {abc, "ABC:+ab12:X", "", true},
      {abc, "abc:00ab12:", "", true},
      {{" abc ", std::nullopt, std::nullopt, 0xAB12}, "ABC:AB12:0", "", true},
      {abc, "ABC:AB13:noserial", "", false},
      {abc, "ABD:AB12:noserial", "", false},
      {abc, "ABC:+:noserial", "", false},
      {abc, "ABC:-ab12:noserial", "", false},
      {abc, "ABC:1ab12:noserial", "", false},
      {abc, "ABC::noserial", "", false},
      {{"abcd", std::nullopt, std::nullopt, 0xAB12}, "ABC:AB12:noserial", "", false},
      // A vendor and product that do not match leave it to the serial.
      {{"abc", "123", std::nullopt, 0xAB13}, "ABC:AB12:123", "", true},
      {{"abc", " 123 ", std::nullopt, 0xAB13}, "ABC:AB12:123", "", true},
      {{"abc", "abc9", std::nullopt, 0xAB13}, "ABC:AB12:ABC9", "", true},
      {{"abc", "1234", std::nullopt, 0xAB13}, "ABC:AB12:123", "", false},
      {{"abc", "0", std::nullopt, 0xAB13}, "ABC:AB12:0", "", false},
      {{"abc", "", std::nullopt, 0xAB13}, "ABC:AB12:", "", false},
      {{"abc", "noserial", std::nullopt, 0xAB13}, "ABC:AB12:noserial", "", false},
      // The key is split without trimming: " ABC" is four bytes and goes to the label.
      {abc, " ABC:AB12:x", "", false},
      {{std::nullopt, " 123 ", std::nullopt, std::nullopt}, "serial:123", "", true},
      {{std::nullopt, "0", "X27", std::nullopt}, "serial:0", "X27 (DP-1)", true},
      {{std::nullopt, "0", "X28", std::nullopt}, "serial:0", "X27 (DP-1)", false},
      {{std::nullopt, "123", std::nullopt, std::nullopt}, "Serial:123", "", false},
      {{std::nullopt, "123", std::nullopt, std::nullopt}, "serial:123:x", "", false},
      // The label test: the text before the first " (", trimmed, against the name.
      {{std::nullopt, std::nullopt, "abc x27", std::nullopt}, "caps:1", "ABC X27 (DP-1)", true},
      {{std::nullopt, std::nullopt, " abc x27 ", std::nullopt}, "x", " ABC X27 ", true},
      {{std::nullopt, std::nullopt, "abc x27", std::nullopt}, "x", "ABC X27(DP-1)", false},
      {{std::nullopt, std::nullopt, "abc x2", std::nullopt}, "x", "ABC X27 (DP-1)", false},
      {{std::nullopt, std::nullopt, " ", std::nullopt}, "x", " (DP-1)", false},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "x", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.identity.matches(c.key, c.label), c.matches) << c.key << " / " << c.label;
  }
}

TEST(DisplayIdentity, OfDisplayTakesTheModelWithoutSerial) {
  Display display;
  display.model = Model{"abc", 0xAB12, "X27"};
  const auto identity = DisplayIdentity::of(display);
  EXPECT_EQ(identity, (DisplayIdentity{"abc", std::nullopt, "X27", 0xAB12}));
  EXPECT_TRUE(identity.matches("ABC:AB12:noserial", ""));
}

}  // namespace
