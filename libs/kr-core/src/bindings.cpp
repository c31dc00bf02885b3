#include "kr_core/bindings.hpp"

#include <string>
#include <string_view>

#include "kr_core/white_space.hpp"

namespace kr_core::chord {
namespace {

bool blank(std::string_view text) {
  return trim_white_space(text).empty();
}

// An optional chord: none when the text is blank, else the parsed chord or its error under `key`.
Result<std::optional<KeyChord>, SettingsError> optional_chord(std::string_view text,
                                                              std::string key) {
  if (blank(text)) {
    return std::optional<KeyChord>();
  }
  auto chord = KeyChord::parse(text);
  if (!chord) {
    return Err{SettingsError::field(std::move(key), std::move(chord).error())};
  }
  return std::optional<KeyChord>(*chord);
}

bool same(const KeyChord& a, std::uint8_t mods, std::uint16_t page, std::uint16_t id) {
  return a.mods == mods && a.page == page && a.id == id;
}

}  // namespace

Result<Bindings, SettingsError> Bindings::from_settings(const KeySettings& keys) {
  if (blank(keys.panic)) {
    return Err{SettingsError::panic_empty()};
  }
  auto panic = KeyChord::parse(keys.panic);
  if (!panic) {
    return Err{SettingsError::field("keys.panic", std::move(panic).error())};
  }
  if (auto easy = KeyChord::check_panic(*panic); !easy) {
    return Err{SettingsError::field("keys.panic", std::move(easy).error())};
  }
  Bindings b;
  b.panic = *panic;
  for (const auto& [name, text] : keys.seats) {
    auto chord = optional_chord(text, "keys.seats." + name.str());
    if (!chord) {
      return Err{std::move(chord).error()};
    }
    if (*chord) {
      b.seats.emplace_back(name, **chord);
    }
  }
  auto next = optional_chord(keys.next, "keys.next");
  if (!next) {
    return Err{std::move(next).error()};
  }
  b.next = *next;
  auto home = optional_chord(keys.home, "keys.home");
  if (!home) {
    return Err{std::move(home).error()};
  }
  b.home = *home;
  if (auto clash = b.check(); !clash) {
    return Err{SettingsError::field("keys", std::move(clash).error())};
  }
  return b;
}

Status<ChordParseError> Bindings::check() const {
  if (auto easy = KeyChord::check_panic(panic); !easy) {
    return easy;
  }
  const auto listed = chords();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    for (std::size_t j = i + 1; j < listed.size(); ++j) {
      if (listed[i].second == listed[j].second) {
        return Err{ChordParseError::duplicate(listed[i].second.to_text(), listed[i].first.debug(),
                                              listed[j].first.debug())};
      }
    }
  }
  return kOk;
}

std::vector<std::pair<gate::Target, KeyChord>> Bindings::chords() const {
  std::vector<std::pair<gate::Target, KeyChord>> out;
  out.reserve(3 + seats.size());
  out.emplace_back(gate::Target::panic(), panic);
  if (next) {
    out.emplace_back(gate::Target::next(), *next);
  }
  if (home) {
    out.emplace_back(gate::Target::home(), *home);
  }
  for (const auto& [name, chord] : seats) {
    out.emplace_back(gate::Target::seat(name), chord);
  }
  return out;
}

std::optional<gate::Target> Bindings::target_of(std::uint8_t mods, std::uint16_t page,
                                                std::uint16_t id) const {
  if (same(panic, mods, page, id)) {
    return gate::Target::panic();
  }
  if (next && same(*next, mods, page, id)) {
    return gate::Target::next();
  }
  if (home && same(*home, mods, page, id)) {
    return gate::Target::home();
  }
  for (const auto& [name, chord] : seats) {
    if (same(chord, mods, page, id)) {
      return gate::Target::seat(name);
    }
  }
  for (const auto& chord : also_panic) {
    if (same(chord, mods, page, id)) {
      return gate::Target::panic();
    }
  }
  return std::nullopt;
}

}  // namespace kr_core::chord
