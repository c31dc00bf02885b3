#include "kr_core/bindings.hpp"
#include "kr_test/ids.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kr_core::chord {
namespace {

using gate::Target;

using kr_test::name;
KeyChord chord(const char* text) {
  return *KeyChord::parse(text);
}

KeySettings keys_with(std::map<id::SeatName, std::string> seats = {}) {
  KeySettings keys;
  keys.seats = std::move(seats);
  return keys;
}

TEST(Bindings, DefaultsGiveTheBuiltInChords) {
  auto b = Bindings::from_settings(KeySettings{});
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->panic, (KeyChord{0x07, 0x29, kCtrl | kAlt | kSuper}));
  EXPECT_EQ(b->next, (KeyChord{0x07, 0x44, 0}));
  EXPECT_EQ(b->home, (KeyChord{0x07, 0x0B, kCtrl | kAlt | kSuper}));
  EXPECT_TRUE(b->seats.empty());
  EXPECT_TRUE(b->also_panic.empty());
}

TEST(Bindings, ReadsEveryChordAndSkipsBlankOnes) {
  KeySettings keys = keys_with({{name("desk"), " ctrl+alt+d "},
                                {name("attic"), ""},
                                {name("laptop"), "Ctrl+Alt+L"},
                                {name("blank"), " \t\n"}});
  keys.next = "  ";
  keys.home = "Ctrl+Alt+Home";
  auto b = Bindings::from_settings(keys);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->next, std::nullopt);
  EXPECT_EQ(b->home, chord("Ctrl+Alt+Home"));
  // Byte order of the names; blank chords leave their computer out.
  const std::vector<std::pair<id::SeatName, KeyChord>> seats = {
      {name("desk"), chord("Ctrl+Alt+D")}, {name("laptop"), chord("Ctrl+Alt+L")}};
  EXPECT_EQ(b->seats, seats);

  keys.home = "";
  b = Bindings::from_settings(keys);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->home, std::nullopt);
}

TEST(Bindings, RefusalsNameTheKeyAndTheChordsSentence) {
  struct Case {
    const char* what;
    KeySettings keys;
    std::string message;
  };
  auto with = [](auto change) {
    KeySettings keys;
    change(keys);
    return keys;
  };
  const std::vector<Case> cases = {
      {"blank panic", with([](KeySettings& k) { k.panic = "   "; }),
       "in korvaned.toml, keys.panic is empty: the panic chord cannot be turned off"},
      {"empty panic", with([](KeySettings& k) { k.panic = ""; }),
       "in korvaned.toml, keys.panic is empty: the panic chord cannot be turned off"},
      {"panic too easy", with([](KeySettings& k) { k.panic = "Ctrl+Escape"; }),
       "in korvaned.toml, keys.panic: Ctrl+Escape is too easy to press by accident for panic: "
       "hold two modifiers, one of them Ctrl, Alt or Super, as in Ctrl+Alt+Super+Escape"},
      {"panic not a key", with([](KeySettings& k) { k.panic = "Ctrl+Alt+Nope"; }),
       "in korvaned.toml, keys.panic: Nope is not a key name: use a letter, a digit, or a name "
       "such as PageDown or Escape"},
      {"next fires while typing", with([](KeySettings& k) { k.next = "Shift+A"; }),
       "in korvaned.toml, keys.next: Shift+A would fire while typing: add Ctrl, Alt or Super, "
       "or use a key alone from F1 to F24 (but F12), Pause, ScrollLock or Insert"},
      {"home ends in a modifier", with([](KeySettings& k) { k.home = "Ctrl+ShiftLeft"; }),
       "in korvaned.toml, keys.home: Ctrl+ShiftLeft ends in a modifier: a chord ends in an "
       "ordinary key"},
      {"seat chord without a key",
       with([](KeySettings& k) { k.seats.emplace(name("laptop"), "Ctrl+"); }),
       "in korvaned.toml, keys.seats.laptop: a chord needs a key, as in Ctrl+Alt+Super+N"},
      // Seats are read before next: a bad seat and a bad next chord give the seat's error.
      {"seat before next", with([](KeySettings& k) {
         k.seats.emplace(name("desk"), "Hyper+D");
         k.next = "Q";
       }),
       "in korvaned.toml, keys.seats.desk: Hyper is not a modifier: use Ctrl, Alt, Shift or "
       "Super"},
      // Panic is read before the seats.
      {"panic before seats", with([](KeySettings& k) {
         k.panic = "F10";
         k.seats.emplace(name("desk"), "Hyper+D");
       }),
       "in korvaned.toml, keys.panic: F10 is too easy to press by accident for panic: hold two "
       "modifiers, one of them Ctrl, Alt or Super, as in Ctrl+Alt+Super+Escape"},
      {"next before home", with([](KeySettings& k) {
         k.next = "F12";
         k.home = "A";
       }),
       "in korvaned.toml, keys.next: F12: Windows reserves F12 for debuggers: choose another "
       "key, or add Ctrl, Alt or Super"},
      {"next and home alike", with([](KeySettings& k) { k.home = "F11"; }),
       "in korvaned.toml, keys: F11 is set for both Next and Home: give each its own chord"},
      {"home and a seat alike",
       with([](KeySettings& k) { k.seats.emplace(name("laptop"), "ctrl+alt+super+h"); }),
       "in korvaned.toml, keys: Ctrl+Alt+Super+H is set for both Home and "
       "Seat(SeatName(\"laptop\")): give each its own chord"},
      {"panic and next alike", with([](KeySettings& k) { k.next = "Super+Alt+Ctrl+Escape"; }),
       "in korvaned.toml, keys: Ctrl+Alt+Super+Escape is set for both Panic and Next: give each "
       "its own chord"},
      {"two seats alike", with([](KeySettings& k) {
         k.seats.emplace(name("b"), "Ctrl+Alt+B");
         k.seats.emplace(name("a"), "Alt+Ctrl+B");
       }),
       "in korvaned.toml, keys: Ctrl+Alt+B is set for both Seat(SeatName(\"a\")) and "
       "Seat(SeatName(\"b\")): give each its own chord"},
  };
  for (const auto& c : cases) {
    auto b = Bindings::from_settings(c.keys);
    ASSERT_FALSE(b.ok()) << c.what;
    EXPECT_EQ(b.error().message(), c.message) << c.what;
  }
}

TEST(Bindings, ErrorsCarryTheirParts) {
  KeySettings keys;
  keys.panic = " \t ";
  EXPECT_EQ(Bindings::from_settings(keys).error(), SettingsError::panic_empty());

  keys = KeySettings{};
  keys.home = "F11";
  EXPECT_EQ(Bindings::from_settings(keys).error(),
            SettingsError::field("keys", ChordParseError::duplicate("F11", "Next", "Home")));
}

TEST(Bindings, CheckRefusesAnEasyPanicAndTheFirstClash) {
  Bindings b{.panic = chord("Ctrl+Alt+Super+Escape"),
             .next = chord("F11"),
             .home = std::nullopt,
             .seats = {{name("a"), chord("Ctrl+Alt+A")}, {name("b"), chord("F11")}},
             .also_panic = {chord("F11")}};
  EXPECT_EQ(b.check().error(), ChordParseError::duplicate("F11", "Next", "Seat(SeatName(\"b\"))"));
  b.seats[1].second = chord("Ctrl+Alt+B");
  // The extra panic chords take no part in the clash test.
  EXPECT_TRUE(b.check().ok());
  b.panic = chord("Ctrl+Z");
  EXPECT_EQ(b.check().error(), ChordParseError::panic_too_easy("Ctrl+Z"));
}

TEST(Bindings, ChordsListsTargetsInOrder) {
  Bindings b{.panic = chord("Ctrl+Alt+Super+Escape"),
             .next = std::nullopt,
             .home = chord("Ctrl+Alt+Super+H"),
             .seats = {{name("desk"), chord("Ctrl+Alt+D")}, {name("laptop"), chord("Pause")}},
             .also_panic = {chord("Ctrl+Alt+P")}};
  const std::vector<std::pair<Target, KeyChord>> want = {
      {Target::panic(), chord("Ctrl+Alt+Super+Escape")},
      {Target::home(), chord("Ctrl+Alt+Super+H")},
      {Target::seat(name("desk")), chord("Ctrl+Alt+D")},
      {Target::seat(name("laptop")), chord("Pause")},
  };
  EXPECT_EQ(b.chords(), want);
  b.next = chord("F11");
  ASSERT_EQ(b.chords().size(), 5u);
  EXPECT_EQ(b.chords()[1], (std::pair{Target::next(), chord("F11")}));
}

TEST(Bindings, TargetOfAPressedChord) {
  const Bindings b{.panic = chord("Ctrl+Alt+Super+Escape"),
                   .next = chord("F11"),
                   .home = chord("Ctrl+Alt+Super+H"),
                   .seats = {{name("desk"), chord("Ctrl+Alt+D")}},
                   .also_panic = {chord("Ctrl+Alt+P"), chord("Ctrl+Alt+Super+H")}};
  struct Case {
    KeyChord pressed;
    std::optional<Target> target;
  };
  const std::vector<Case> cases = {
      {chord("Ctrl+Alt+Super+Escape"), Target::panic()},
      {chord("F11"), Target::next()},
      {chord("Ctrl+Alt+Super+H"), Target::home()},  // before the extra panic chord
      {chord("Ctrl+Alt+D"), Target::seat(name("desk"))},
      {chord("Ctrl+Alt+P"), Target::panic()},
      {chord("Shift+F11"), std::nullopt},
      {chord("Ctrl+Alt+Shift+D"), std::nullopt},
      {KeyChord{0x0C, 0x44, 0}, std::nullopt},  // same id on another page
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.target_of(c.pressed.mods, c.pressed.page, c.pressed.id), c.target)
        << c.pressed.to_text();
  }

  // Unset next and home chords match nothing.
  Bindings none{.panic = chord("Ctrl+Alt+Super+Escape"),
                .next = {},
                .home = {},
                .seats = {},
                .also_panic = {}};
  EXPECT_EQ(none.target_of(0, 0, 0), std::nullopt);
  EXPECT_EQ(none.target_of(0, 0x07, 0x44), std::nullopt);
}

}  // namespace
}  // namespace kr_core::chord
