#pragma once

// The [keys] section of the settings: the chords as the user wrote them, the order in which
// the next-computer chord visits computers, the computers it passes by, and how keys are
// treated on a computer of another operating system.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/id.hpp"

namespace kr_core::chord {

// How keys typed here are treated when keyboard and mouse are on a computer of another
// operating system.
enum class OtherOsMode : std::uint8_t { ctrl_cmd = 0, by_position = 1, as_is = 2 };

// "as_is" and "by_position" exactly give those modes; every other text gives ctrl_cmd.
OtherOsMode other_os_from_text(std::string_view text);
// The mode's name as the settings file writes it.
std::string_view other_os_name(OtherOsMode mode);

// The texts of the built-in chords: F11, Ctrl+Alt+Super+H and Ctrl+Alt+Super+Escape.
inline constexpr std::string_view kDefaultNextChord = "F11";
inline constexpr std::string_view kDefaultHomeChord = "Ctrl+Alt+Super+H";
inline constexpr std::string_view kDefaultPanicChord = "Ctrl+Alt+Super+Escape";

// The chords are kept as written; they are parsed when the chord bindings are built.
struct KeySettings {
  std::string next{kDefaultNextChord};
  std::string home{kDefaultHomeChord};
  std::string panic{kDefaultPanicChord};
  // The chord that sends keyboard and mouse to each named computer, by name.
  std::map<id::SeatName, std::string> seats;
  // Computers the next-computer chord visits first, in this order.
  std::vector<id::SeatName> order;
  // Computers the next-computer chord and the screens' edges pass by.
  std::vector<id::SeatName> paused;
  OtherOsMode other_os = OtherOsMode::ctrl_cmd;

  bool operator==(const KeySettings&) const = default;
};

}  // namespace kr_core::chord
