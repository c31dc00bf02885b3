#include "daemon/chords.hpp"

#include <gtest/gtest.h>

namespace korvaned::daemon {
namespace {

using kr_core::chord::KeySettings;
using kr_core::id::SeatName;

TEST(StartChords, ListsTheChordsInForce) {
  KeySettings keys;
  auto start = chords_at_start(keys);
  EXPECT_FALSE(start.warning);
  EXPECT_EQ(chord_list(start.bindings),
            "panic Ctrl+Alt+Super+Escape, next F11, home Ctrl+Alt+Super+H");

  keys.next = "";
  keys.seats.emplace(*SeatName::parse("laptop"), "ctrl+alt+l");
  keys.seats.emplace(*SeatName::parse("desk"), "Pause");
  start = chords_at_start(keys);
  EXPECT_FALSE(start.warning);
  EXPECT_EQ(chord_list(start.bindings),
            "panic Ctrl+Alt+Super+Escape, home Ctrl+Alt+Super+H, desk Pause, laptop Ctrl+Alt+L");
}

TEST(StartChords, UnusableChordsGiveTheBuiltInOnesAndAWarning) {
  struct Case {
    KeySettings keys;
    std::string warning;
  };
  KeySettings empty_panic;
  empty_panic.panic = " ";
  KeySettings clash;
  clash.home = "f11";
  clash.seats.emplace(*SeatName::parse("laptop"), "Ctrl+Alt+L");
  const Case cases[] = {
      {empty_panic,
       "in korvaned.toml, keys.panic is empty: the panic chord cannot be turned off; the default "
       "chords are used until it is fixed"},
      {clash,
       "in korvaned.toml, keys: F11 is set for both Next and Home: give each its own chord; the "
       "default chords are used until it is fixed"},
  };
  for (const auto& c : cases) {
    auto start = chords_at_start(c.keys);
    EXPECT_EQ(start.warning, c.warning);
    EXPECT_EQ(start.bindings, chords_at_start(KeySettings{}).bindings);
    EXPECT_EQ(chord_list(start.bindings),
              "panic Ctrl+Alt+Super+Escape, next F11, home Ctrl+Alt+Super+H");
  }
}

}  // namespace
}  // namespace korvaned::daemon
