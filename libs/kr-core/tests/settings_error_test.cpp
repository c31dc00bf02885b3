#include "kr_core/settings_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using kr_core::SettingsError;
using kr_core::chord::ChordParseError;

TEST(SettingsError, Sentences) {
  EXPECT_EQ(SettingsError::field("keys.panic", ChordParseError::panic_too_easy("F11")).message(),
            "in korvaned.toml, keys.panic: F11 is too easy to press by accident for panic: hold "
            "two modifiers, one of them Ctrl, Alt or Super, as in Ctrl+Alt+Super+Escape");
  EXPECT_EQ(fmt::format("{}", SettingsError::field(
                                  "keys", ChordParseError::duplicate("F11", "Next", "Home"))),
            "in korvaned.toml, keys: F11 is set for both Next and Home: give each its own chord");
  EXPECT_EQ(SettingsError::panic_empty().message(),
            "in korvaned.toml, keys.panic is empty: the panic chord cannot be turned off");
  EXPECT_EQ(SettingsError::too_new(2).message(),
            "korvaned.toml is version 2, newer than this build understands: update korvane "
            "rather than letting it misread the file");
  EXPECT_EQ(SettingsError::too_new(18446744073709551615u).message(),
            "korvaned.toml is version 18446744073709551615, newer than this build understands: "
            "update korvane rather than letting it misread the file");

  auto field = SettingsError::field("keys.next", ChordParseError::no_key());
  EXPECT_EQ(field.kind(), SettingsError::Kind::Field);
  EXPECT_EQ(field.key(), "keys.next");
  EXPECT_EQ(field.chord_error(), ChordParseError::no_key());
}
