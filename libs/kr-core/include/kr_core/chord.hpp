#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/keys.hpp"
#include "kr_core/result.hpp"

namespace kr_core::chord {

using keys::Usage;

// Modifier bits of a chord. Higher bits are never set by reading a text and are ignored by the
// text form and the rules.
inline constexpr std::uint8_t kCtrl = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kShift = 4;
inline constexpr std::uint8_t kSuper = 8;
inline constexpr std::uint8_t kModifierBits = kCtrl | kAlt | kShift | kSuper;

// Why a chord text or a chord was refused.
class ChordParseError {
 public:
  enum class Kind : std::uint8_t {
    NoKey,
    NotModifier,
    NotKey,
    EndsInModifier,
    FiresWhileTyping,
    F12Reserved,
    PanicTooEasy,
    Duplicate,
  };

  static ChordParseError no_key() { return {Kind::NoKey, {}}; }
  // The modifier piece as written (after trimming).
  static ChordParseError not_modifier(std::string piece) {
    return {Kind::NotModifier, std::move(piece)};
  }
  // The key piece as written, or the text form of a chord on the button page.
  static ChordParseError not_key(std::string piece) { return {Kind::NotKey, std::move(piece)}; }
  // These carry the chord's text form.
  static ChordParseError ends_in_modifier(std::string chord) {
    return {Kind::EndsInModifier, std::move(chord)};
  }
  static ChordParseError fires_while_typing(std::string chord) {
    return {Kind::FiresWhileTyping, std::move(chord)};
  }
  static ChordParseError f12_reserved(std::string chord) {
    return {Kind::F12Reserved, std::move(chord)};
  }
  static ChordParseError panic_too_easy(std::string chord) {
    return {Kind::PanicTooEasy, std::move(chord)};
  }
  // The chord's text form and the debug forms of the two targets that share it.
  static ChordParseError duplicate(std::string chord, std::string first, std::string second) {
    ChordParseError e(Kind::Duplicate, std::move(chord));
    e.first_ = std::move(first);
    e.second_ = std::move(second);
    return e;
  }

  Kind kind() const { return kind_; }
  // The carried text; for Duplicate the chord.
  const std::string& text() const { return text_; }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  // The sentence for people.
  std::string message() const;

  bool operator==(const ChordParseError&) const = default;

 private:
  ChordParseError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::string first_;
  std::string second_;
};

// A key combination: a usage and the modifiers held with it.
struct KeyChord {
  std::uint16_t page = 0;
  std::uint16_t id = 0;
  std::uint8_t mods = 0;

  constexpr Usage usage() const { return {page, id}; }

  // "Ctrl+", "Alt+", "Shift+", "Super+" in that order, then the key's name; a key without a
  // name is written Usage(0xPP:0xIIII). Also the display form.
  std::string to_text() const;

  // Reads a chord text; the result has passed check().
  static Result<KeyChord, ChordParseError> parse(std::string_view text);
  // The rules for any chord.
  static Status<ChordParseError> check(const KeyChord& chord);
  // check(), then: two modifiers, one of them Ctrl, Alt or Super.
  static Status<ChordParseError> check_panic(const KeyChord& chord);

  bool operator==(const KeyChord&) const = default;
};

// The pieces of a text between every `separator`, each trimmed of white space at both ends.
// Empty pieces stay, so the empty text gives one empty piece.
std::vector<std::string_view> split_trimmed(std::string_view text, char separator);

}  // namespace kr_core::chord
