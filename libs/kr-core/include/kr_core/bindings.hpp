#pragma once

// The chords in force: panic, next computer, home and one per named computer, read from the
// [keys] settings, checked for clashes and searched for the target of a pressed chord.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kr_core/chord.hpp"
#include "kr_core/gate/target.hpp"
#include "kr_core/id.hpp"
#include "kr_core/key_settings.hpp"
#include "kr_core/result.hpp"
#include "kr_core/settings_error.hpp"

namespace kr_core::chord {

struct Bindings {
  KeyChord panic;
  std::optional<KeyChord> next;
  std::optional<KeyChord> home;
  // In the byte order of the names; a computer whose chord text is empty has no entry.
  std::vector<std::pair<id::SeatName, KeyChord>> seats;
  // Further chords for the panic target; never listed, only matched. None from the settings.
  std::vector<KeyChord> also_panic;

  // Parses and checks the chords of the settings; the first refused chord fails the whole.
  static Result<Bindings, SettingsError> from_settings(const KeySettings& keys);

  // The panic rule for the panic chord, then no chord listed twice.
  Status<ChordParseError> check() const;

  // Panic, then next and home when set, then each computer's chord in list order.
  std::vector<std::pair<gate::Target, KeyChord>> chords() const;

  // The target of a pressed chord, panic first and the extra panic chords last.
  std::optional<gate::Target> target_of(std::uint8_t mods, std::uint16_t page,
                                        std::uint16_t id) const;

  bool operator==(const Bindings&) const = default;
};

}  // namespace kr_core::chord
