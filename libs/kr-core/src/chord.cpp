#include "kr_core/chord.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <utility>

#include "kr_core/white_space.hpp"

namespace kr_core::chord {

std::string ChordParseError::message() const {
  switch (kind_) {
    case Kind::NoKey:
      return "a chord needs a key, as in Ctrl+Alt+Super+N";
    case Kind::NotModifier:
      return text_ + " is not a modifier: use Ctrl, Alt, Shift or Super";
    case Kind::NotKey:
      return text_ +
             " is not a key name: use a letter, a digit, or a name such as PageDown or Escape";
    case Kind::EndsInModifier:
      return text_ + " ends in a modifier: a chord ends in an ordinary key";
    case Kind::FiresWhileTyping:
      return text_ +
             " would fire while typing: add Ctrl, Alt or Super, or use a key alone from F1 to "
             "F24 (but F12), Pause, ScrollLock or Insert";
    case Kind::F12Reserved:
      return text_ +
             ": Windows reserves F12 for debuggers: choose another key, or add Ctrl, Alt or Super";
    case Kind::PanicTooEasy:
      return text_ +
             " is too easy to press by accident for panic: hold two modifiers, one of them Ctrl, "
             "Alt or Super, as in Ctrl+Alt+Super+Escape";
    case Kind::Duplicate:
      return text_ + " is set for both " + first_ + " and " + second_ + ": give each its own chord";
  }
  return {};
}

namespace {

constexpr std::uint8_t kCommandBits = kCtrl | kAlt | kSuper;

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 4> kModifierPrefixes = {{
    {kCtrl, "Ctrl+"},
    {kAlt, "Alt+"},
    {kShift, "Shift+"},
    {kSuper, "Super+"},
}};

constexpr auto kModifierWords = std::to_array<std::pair<std::string_view, std::uint8_t>>({
    {"ctrl", kCtrl},
    {"control", kCtrl},
    {"alt", kAlt},
    {"opt", kAlt},
    {"option", kAlt},
    {"shift", kShift},
    {"super", kSuper},
    {"win", kSuper},
    {"cmd", kSuper},
    {"command", kSuper},
    {"meta", kSuper},
});

// Short and familiar key words (ASCII lower case) and the table name each stands for.
constexpr auto kShortNames = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"'", "Quote"},
    {",", "Comma"},
    {"-", "Minus"},
    {".", "Period"},
    {"/", "Slash"},
    {";", "Semicolon"},
    {"=", "Equal"},
    {"[", "BracketLeft"},
    {"\\", "Backslash"},
    {"]", "BracketRight"},
    {"`", "Backquote"},
    {"up", "ArrowUp"},
    {"down", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"tab", "Tab"},
    {"del", "Delete"},
    {"delete", "Delete"},
    {"ins", "Insert"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"bksp", "Backspace"},
    {"backspace", "Backspace"},
    {"pgup", "PageUp"},
    {"pageup", "PageUp"},
    {"pgdn", "PageDown"},
    {"pagedown", "PageDown"},
    {"space", "Space"},
    {"spacebar", "Space"},
    {"pause", "Pause"},
    {"break", "Pause"},
    {"prtsc", "PrintScreen"},
    {"printscreen", "PrintScreen"},
    {"grave", "Backquote"},
    {"backquote", "Backquote"},
    {"minus", "Minus"},
    {"equal", "Equal"},
    {"comma", "Comma"},
    {"period", "Period"},
    {"slash", "Slash"},
    {"backslash", "Backslash"},
    {"semicolon", "Semicolon"},
    {"quote", "Quote"},
    {"capslock", "CapsLock"},
    {"scrolllock", "ScrollLock"},
    {"bracketleft", "BracketLeft"},
    {"bracketright", "BracketRight"},
});

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const keys::KeyRow* row_named(std::string_view name) {
  for (const keys::KeyRow& row : keys::table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const keys::KeyRow* find_key(std::string_view piece) {
  const std::string lower = ascii_lower(piece);
  if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z') {
    return keys::name_of(keys::kPageKeyboard, static_cast<std::uint16_t>(0x04 + (lower[0] - 'a')));
  }
  if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '9') {
    // Digit1 to Digit9 come first, Digit0 last.
    const int digit = lower[0] - '0';
    return keys::name_of(keys::kPageKeyboard,
                         static_cast<std::uint16_t>(digit == 0 ? 0x27 : 0x1E + digit - 1));
  }
  for (const auto& [word, name] : kShortNames) {
    if (word == lower) return row_named(name);
  }
  return keys::find_name(piece);
}

}  // namespace

std::string KeyChord::to_text() const {
  std::string out;
  for (const auto& [bit, prefix] : kModifierPrefixes) {
    if (mods & bit) out += prefix;
  }
  const keys::KeyRow* row = keys::name_of(page, id);
  if (row == nullptr || row->name.empty()) {
    out += fmt::format("Usage(0x{:02x}:0x{:04x})", page, id);
    return out;
  }
  std::string_view name = row->name;
  if ((name.starts_with("Key") && name.size() == 4) ||
      (name.starts_with("Digit") && name.size() == 6)) {
    name = name.substr(name.size() - 1);
  } else if (name.starts_with("Arrow")) {
    name.remove_prefix(5);
  }
  out += name;
  return out;
}

Result<KeyChord, ChordParseError> KeyChord::parse(std::string_view text) {
  const std::vector<std::string_view> pieces = split_trimmed(text, '+');
  if (pieces.back().empty()) return Err{ChordParseError::no_key()};

  KeyChord chord;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string lower = ascii_lower(pieces[i]);
    std::uint8_t bit = 0;
    for (const auto& [word, b] : kModifierWords) {
      if (word == lower) bit = b;
    }
    if (bit == 0) return Err{ChordParseError::not_modifier(std::string(pieces[i]))};
    chord.mods |= bit;
  }

  const keys::KeyRow* row = find_key(pieces.back());
  if (row == nullptr) return Err{ChordParseError::not_key(std::string(pieces.back()))};
  chord.page = row->page;
  chord.id = row->id;
  if (auto checked = check(chord); !checked) return Err{std::move(checked).error()};
  return chord;
}

Status<ChordParseError> KeyChord::check(const KeyChord& chord) {
  const std::uint8_t mods = chord.mods & kModifierBits;
  const bool keyboard = chord.page == keys::kPageKeyboard;
  if (chord.page == keys::kPageButton) return Err{ChordParseError::not_key(chord.to_text())};
  if (keyboard && chord.id >= 0xE0 && chord.id <= 0xE7) {
    return Err{ChordParseError::ends_in_modifier(chord.to_text())};
  }
  if (mods & kCommandBits) return kOk;
  // Only Shift, or nothing, is held from here on.
  if (keyboard && chord.id == 0x45) return Err{ChordParseError::f12_reserved(chord.to_text())};
  const bool lone_key = keyboard && ((chord.id >= 0x3A && chord.id <= 0x44) ||  // F1 to F11
                                     (chord.id >= 0x68 && chord.id <= 0x73) ||  // F13 to F24
                                     (chord.id >= 0x47 && chord.id <= 0x49));   // ScrollLock,
                                                                                // Pause, Insert
  if (lone_key) return kOk;
  return Err{ChordParseError::fires_while_typing(chord.to_text())};
}

Status<ChordParseError> KeyChord::check_panic(const KeyChord& chord) {
  if (auto checked = check(chord); !checked) return checked;
  const std::uint8_t mods = chord.mods & kModifierBits;
  if (std::popcount(mods) < 2 || (mods & kCommandBits) == 0) {
    return Err{ChordParseError::panic_too_easy(chord.to_text())};
  }
  return kOk;
}

std::vector<std::string_view> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(trim_white_space(text.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

}  // namespace kr_core::chord
