#include "kr_core/key_settings.hpp"

#include <gtest/gtest.h>

#include "kr_core/chord.hpp"

namespace kr_core::chord {
namespace {

TEST(KeySettings, DefaultChordsAreTheBuiltInChordsTextForms) {
  const KeySettings keys;
  EXPECT_EQ(keys.next, (KeyChord{0x07, 0x44, 0}.to_text()));
  EXPECT_EQ(keys.home, (KeyChord{0x07, 0x0B, kCtrl | kAlt | kSuper}.to_text()));
  EXPECT_EQ(keys.panic, (KeyChord{0x07, 0x29, kCtrl | kAlt | kSuper}.to_text()));
  EXPECT_EQ(keys.other_os, OtherOsMode::ctrl_cmd);
  EXPECT_TRUE(keys.seats.empty() && keys.order.empty() && keys.paused.empty());
}

TEST(KeySettings, OtherOsFromText) {
  struct Case {
    const char* text;
    OtherOsMode mode;
  };
  const Case cases[] = {
      {"as_is", OtherOsMode::as_is},       {"by_position", OtherOsMode::by_position},
      {"ctrl_cmd", OtherOsMode::ctrl_cmd}, {"AS_IS", OtherOsMode::ctrl_cmd},
      {" as_is", OtherOsMode::ctrl_cmd},   {"", OtherOsMode::ctrl_cmd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(other_os_from_text(c.text), c.mode) << c.text;
  }
  for (auto mode : {OtherOsMode::ctrl_cmd, OtherOsMode::by_position, OtherOsMode::as_is}) {
    EXPECT_EQ(other_os_from_text(other_os_name(mode)), mode);
  }
}

}  // namespace
}  // namespace kr_core::chord
