#include "kr_core/chord.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_core/chord_format.hpp"

using kr_core::chord::ChordParseError;
using kr_core::chord::KeyChord;
using Kind = ChordParseError::Kind;

TEST(KeyChord, ReadsAndWritesAcceptedChords) {
  struct Case {
    std::string text;
    KeyChord chord;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"ctrl+alt+super+h", {0x07, 0x0B, 0x0B}, "Ctrl+Alt+Super+H"},
      {"  ctrl +\talt+ super\n+ h ", {0x07, 0x0B, 0x0B}, "Ctrl+Alt+Super+H"},
      {"Control+Option+Win+h", {0x07, 0x0B, 0x0B}, "Ctrl+Alt+Super+H"},
      {"Win+Cmd+H", {0x07, 0x0B, 0x08}, "Super+H"},
      {"meta+COMMAND+h", {0x07, 0x0B, 0x08}, "Super+H"},
      {"opt+ALT+h", {0x07, 0x0B, 0x02}, "Alt+H"},
      {"Shift+Super+Ctrl+Alt+Escape", {0x07, 0x29, 0x0F}, "Ctrl+Alt+Shift+Super+Escape"},
      {"Ctrl+F12", {0x07, 0x45, 0x01}, "Ctrl+F12"},
      {"F1", {0x07, 0x3A, 0}, "F1"},
      {"Shift+F5", {0x07, 0x3E, 0x04}, "Shift+F5"},
      {"F13", {0x07, 0x68, 0}, "F13"},
      {"F24", {0x07, 0x73, 0}, "F24"},
      {"Pause", {0x07, 0x48, 0}, "Pause"},
      {"break", {0x07, 0x48, 0}, "Pause"},
      {"ScrollLock", {0x07, 0x47, 0}, "ScrollLock"},
      {"ins", {0x07, 0x49, 0}, "Insert"},
      {"Ctrl+MediaPlayPause", {0x0C, 0xCD, 0x01}, "Ctrl+MediaPlayPause"},
      {"Ctrl+KeyboardLayoutSelect", {0x0C, 0x29D, 0x01}, "Ctrl+KeyboardLayoutSelect"},
      {"Ctrl+Digit1", {0x07, 0x1E, 0x01}, "Ctrl+1"},
      {"Ctrl+1", {0x07, 0x1E, 0x01}, "Ctrl+1"},
      {"Ctrl+0", {0x07, 0x27, 0x01}, "Ctrl+0"},
      {"Super+ArrowLeft", {0x07, 0x50, 0x08}, "Super+Left"},
      {"Super+left", {0x07, 0x50, 0x08}, "Super+Left"},
      {"Alt+KeyZ", {0x07, 0x1D, 0x02}, "Alt+Z"},
      {"Ctrl+\\", {0x07, 0x31, 0x01}, "Ctrl+Backslash"},
      {"Ctrl+`", {0x07, 0x35, 0x01}, "Ctrl+Backquote"},
      {"Ctrl+grave", {0x07, 0x35, 0x01}, "Ctrl+Backquote"},
      {"Ctrl+-", {0x07, 0x2D, 0x01}, "Ctrl+Minus"},
      {"Ctrl+=", {0x07, 0x2E, 0x01}, "Ctrl+Equal"},
      {"Ctrl+[", {0x07, 0x2F, 0x01}, "Ctrl+BracketLeft"},
      {"Ctrl+]", {0x07, 0x30, 0x01}, "Ctrl+BracketRight"},
      {"Ctrl+'", {0x07, 0x34, 0x01}, "Ctrl+Quote"},
      {"Ctrl+;", {0x07, 0x33, 0x01}, "Ctrl+Semicolon"},
      {"Ctrl+,", {0x07, 0x36, 0x01}, "Ctrl+Comma"},
      {"Ctrl+.", {0x07, 0x37, 0x01}, "Ctrl+Period"},
      {"Ctrl+/", {0x07, 0x38, 0x01}, "Ctrl+Slash"},
      {"Ctrl+esc", {0x07, 0x29, 0x01}, "Ctrl+Escape"},
      {"Ctrl+return", {0x07, 0x28, 0x01}, "Ctrl+Enter"},
      {"Ctrl+del", {0x07, 0x4C, 0x01}, "Ctrl+Delete"},
      {"Ctrl+bksp", {0x07, 0x2A, 0x01}, "Ctrl+Backspace"},
      {"Ctrl+pgup", {0x07, 0x4B, 0x01}, "Ctrl+PageUp"},
      {"Ctrl+PGDN", {0x07, 0x4E, 0x01}, "Ctrl+PageDown"},
      {"Ctrl+spacebar", {0x07, 0x2C, 0x01}, "Ctrl+Space"},
      {"Ctrl+prtsc", {0x07, 0x46, 0x01}, "Ctrl+PrintScreen"},
      {"Ctrl+capslock", {0x07, 0x39, 0x01}, "Ctrl+CapsLock"},
      {"Ctrl+NumpadAdd", {0x07, 0x57, 0x01}, "Ctrl+NumpadAdd"},
      {"Ctrl+Ctrl+Control+h", {0x07, 0x0B, 0x01}, "Ctrl+H"},
      {"Ctrl+Sleep", {0x01, 0x82, 0x01}, "Ctrl+Sleep"},
  };
  for (const auto& c : cases) {
    auto read = KeyChord::parse(c.text);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().message();
    EXPECT_EQ(*read, c.chord) << c.text;
    EXPECT_EQ(read->to_text(), c.written) << c.text;
    EXPECT_EQ(fmt::format("{}", *read), c.written);
    // The written form reads back as the same chord.
    auto again = KeyChord::parse(c.written);
    ASSERT_TRUE(again.ok()) << c.written;
    EXPECT_EQ(*again, c.chord);
  }
}

TEST(KeyChord, RefusesWithTheRightErrorAndSentence) {
  struct Case {
    std::string text;
    Kind kind;
    std::string carried;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", Kind::NoKey, "", "a chord needs a key, as in Ctrl+Alt+Super+N"},
      {"   ", Kind::NoKey, "", "a chord needs a key, as in Ctrl+Alt+Super+N"},
      {"Ctrl+", Kind::NoKey, "", "a chord needs a key, as in Ctrl+Alt+Super+N"},
      {"Ctrl+ ", Kind::NoKey, "", "a chord needs a key, as in Ctrl+Alt+Super+N"},
      {"+H", Kind::NotModifier, "", " is not a modifier: use Ctrl, Alt, Shift or Super"},
      {"Ctrl++H", Kind::NotModifier, "", " is not a modifier: use Ctrl, Alt, Shift or Super"},
      {"Hyper+H", Kind::NotModifier, "Hyper",
       "Hyper is not a modifier: use Ctrl, Alt, Shift or Super"},
      {" Hyper +H", Kind::NotModifier, "Hyper",
       "Hyper is not a modifier: use Ctrl, Alt, Shift or Super"},
      {"Ctrl+Foo", Kind::NotKey, "Foo",
       "Foo is not a key name: use a letter, a digit, or a name such as PageDown or Escape"},
      {"Ctrl+!", Kind::NotKey, "!",
       "! is not a key name: use a letter, a digit, or a name such as PageDown or Escape"},
      {"Ctrl+ Page Down ", Kind::NotKey, "Page Down",
       "Page Down is not a key name: use a letter, a digit, or a name such as PageDown or Escape"},
      {"Ctrl+ShiftLeft", Kind::EndsInModifier, "Ctrl+ShiftLeft",
       "Ctrl+ShiftLeft ends in a modifier: a chord ends in an ordinary key"},
      {"MetaRight", Kind::EndsInModifier, "MetaRight",
       "MetaRight ends in a modifier: a chord ends in an ordinary key"},
      {"A", Kind::FiresWhileTyping, "A",
       "A would fire while typing: add Ctrl, Alt or Super, or use a key alone from F1 to F24 "
       "(but F12), Pause, ScrollLock or Insert"},
      {"Shift+A", Kind::FiresWhileTyping, "Shift+A",
       "Shift+A would fire while typing: add Ctrl, Alt or Super, or use a key alone from F1 to "
       "F24 (but F12), Pause, ScrollLock or Insert"},
      {"MediaPlayPause", Kind::FiresWhileTyping, "MediaPlayPause",
       "MediaPlayPause would fire while typing: add Ctrl, Alt or Super, or use a key alone from "
       "F1 to F24 (but F12), Pause, ScrollLock or Insert"},
      {"AudioVolumeMute", Kind::FiresWhileTyping, "AudioVolumeMute",
       "AudioVolumeMute would fire while typing: add Ctrl, Alt or Super, or use a key alone "
       "from F1 to F24 (but F12), Pause, ScrollLock or Insert"},
      {"Shift+Home", Kind::FiresWhileTyping, "Shift+Home",
       "Shift+Home would fire while typing: add Ctrl, Alt or Super, or use a key alone from F1 "
       "to F24 (but F12), Pause, ScrollLock or Insert"},
      {"F12", Kind::F12Reserved, "F12",
       "F12: Windows reserves F12 for debuggers: choose another key, or add Ctrl, Alt or Super"},
      {"Shift+F12", Kind::F12Reserved, "Shift+F12",
       "Shift+F12: Windows reserves F12 for debuggers: choose another key, or add Ctrl, Alt or "
       "Super"},
  };
  for (const auto& c : cases) {
    auto read = KeyChord::parse(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().kind(), c.kind) << c.text;
    EXPECT_EQ(read.error().text(), c.carried) << c.text;
    EXPECT_EQ(read.error().message(), c.message) << c.text;
    EXPECT_EQ(fmt::format("{}", read.error()), c.message);
  }
}

TEST(KeyChord, WritesUsagesWithoutANameAndRefusesButtons) {
  EXPECT_EQ((KeyChord{0x0C, 0x60, 0x01}).to_text(), "Ctrl+Usage(0x0c:0x0060)");
  EXPECT_EQ((KeyChord{0x07, 0xD7, 0x00}).to_text(), "Usage(0x07:0x00d7)");
  EXPECT_EQ((KeyChord{0x07, 0x32, 0x02}).to_text(), "Alt+Usage(0x07:0x0032)");
  EXPECT_EQ((KeyChord{0xFF00, 0x1234, 0x08}).to_text(), "Super+Usage(0xff00:0x1234)");
  // Bits above Super are ignored by the text form and the rules.
  EXPECT_EQ((KeyChord{0x07, 0x0B, 0xF1}).to_text(), "Ctrl+H");
  EXPECT_TRUE(KeyChord::check({0x07, 0x0B, 0xF1}).ok());
  EXPECT_EQ(KeyChord::check({0x07, 0x0B, 0xF0}).error().kind(), Kind::FiresWhileTyping);
  EXPECT_TRUE(KeyChord::check({0x0C, 0x60, 0x01}).ok());

  auto button = KeyChord::check({0x09, 0x01, 0x01});
  ASSERT_FALSE(button.ok());
  EXPECT_EQ(button.error(), ChordParseError::not_key("Ctrl+Usage(0x09:0x0001)"));
  EXPECT_EQ(button.error().message(),
            "Ctrl+Usage(0x09:0x0001) is not a key name: use a letter, a digit, or a name such as "
            "PageDown or Escape");
  EXPECT_EQ(KeyChord::check({0x07, 0xE0, 0x0F}).error().kind(), Kind::EndsInModifier);
}

TEST(KeyChord, PanicNeedsTwoModifiersOneOfThemCommanding) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"Ctrl+Escape", false},          {"F11", false},
      {"Super+Escape", false},         {"Shift+F1", false},
      {"Shift+Super+Escape", true},    {"Ctrl+Shift+Escape", true},
      {"Ctrl+Alt+Super+Escape", true}, {"Alt+Super+P", true},
  };
  for (const auto& c : cases) {
    auto chord = KeyChord::parse(c.text);
    ASSERT_TRUE(chord.ok()) << c.text;
    auto panic = KeyChord::check_panic(*chord);
    EXPECT_EQ(panic.ok(), c.accepted) << c.text;
    if (!c.accepted) {
      EXPECT_EQ(panic.error(), ChordParseError::panic_too_easy(chord->to_text()));
    }
  }
  EXPECT_EQ(KeyChord::check_panic({0x07, 0x04, 0x00}).error().kind(), Kind::FiresWhileTyping);
  EXPECT_EQ(KeyChord::check_panic({0x07, 0x29, 0x01}).error().message(),
            "Ctrl+Escape is too easy to press by accident for panic: hold two modifiers, one of "
            "them Ctrl, Alt or Super, as in Ctrl+Alt+Super+Escape");
}

TEST(KeyChord, DuplicateSentence) {
  auto e = ChordParseError::duplicate("F11", "Next", "Home");
  EXPECT_EQ(e.kind(), Kind::Duplicate);
  EXPECT_EQ(e.text(), "F11");
  EXPECT_EQ(e.first(), "Next");
  EXPECT_EQ(e.second(), "Home");
  EXPECT_EQ(e.message(), "F11 is set for both Next and Home: give each its own chord");
}

TEST(KeyChord, EveryNamedKeyRoundTrips) {
  for (const auto& row : kr_core::keys::table()) {
    if (row.name.empty()) continue;
    for (std::uint8_t mods : {0x01, 0x0B, 0x0C}) {
      KeyChord chord{row.page, row.id, mods};
      if (!KeyChord::check(chord).ok()) continue;
      auto back = KeyChord::parse(chord.to_text());
      ASSERT_TRUE(back.ok()) << chord.to_text();
      EXPECT_EQ(*back, chord) << chord.to_text();
    }
  }
}

TEST(SplitTrimmed, KeepsEmptyPieces) {
  using kr_core::chord::split_trimmed;
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_trimmed("", '+'), V{""});
  EXPECT_EQ(split_trimmed("  ", '+'), V{""});
  EXPECT_EQ(split_trimmed("a", '+'), V{"a"});
  EXPECT_EQ(split_trimmed(" a + b ", '+'), (V{"a", "b"}));
  EXPECT_EQ(split_trimmed("a+", '+'), (V{"a", ""}));
  EXPECT_EQ(split_trimmed("+a", '+'), (V{"", "a"}));
  EXPECT_EQ(split_trimmed("a++b", '+'), (V{"a", "", "b"}));
  EXPECT_EQ(split_trimmed("\u00a0x\u2003,y", ','), (V{"x", "y"}));
}
