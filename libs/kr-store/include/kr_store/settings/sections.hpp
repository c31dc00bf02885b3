#pragma once

// The smaller sections of korvaned.toml. Every key is optional and takes the default shown
// when absent; an absent section equals an empty one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kr_core/bt_addr.hpp"
#include "kr_core/id.hpp"

namespace kr_store::settings {

// [seat]
struct SeatSettings {
  // This computer's name as the user chose it; absent: made from the host name.
  std::optional<kr_core::id::SeatName> name;
  bool operator==(const SeatSettings&) const = default;
};

// [link]
struct LinkSettings {
  static constexpr std::uint16_t kDefaultPort = 47400;
  // The UDP port of every link connection.
  std::uint16_t port = kDefaultPort;
  bool operator==(const LinkSettings&) const = default;
};

// [monitor]
struct MonitorSettings {
  // Whether the shared monitor's input follows the keyboard.
  bool follow = false;
  // The shared monitor's display key.
  std::optional<std::string> display;
  // A settle time for the shared monitor, in milliseconds.
  std::optional<std::uint64_t> settle_ms;
  // The monitor input that shows each named computer.
  std::map<kr_core::id::SeatName, std::uint8_t> inputs;
  bool operator==(const MonitorSettings&) const = default;
};

// [clipboard]
struct ClipboardSettings {
  // True: the clipboard follows the keyboard; false: it stays on each computer.
  bool follow = true;
  bool operator==(const ClipboardSettings&) const = default;
};

// [bluetooth]
struct BluetoothSettings {
  // The headset that follows the keyboard.
  std::optional<kr_core::BtAddr> headset;
  // Receiver mode: paired phones may play their sound here.
  bool receiver = false;
  bool operator==(const BluetoothSettings&) const = default;
};

// [travel]
struct TravelSettings {
  bool keyboard = true;
  bool mouse = true;
  bool operator==(const TravelSettings&) const = default;
};

// [game]
struct GameSettings {
  bool mode = false;
  // Wall-clock milliseconds since 1970 of the last change of `mode`; 0: never changed.
  std::uint64_t mode_at = 0;
  // With game mode off: let the pace and the sound buffer follow the link.
  bool adaptive = true;
  bool operator==(const GameSettings&) const = default;
};

// [aliases]
struct Aliases {
  // Wall-clock milliseconds since 1970 of the last change; 0: never changed.
  std::uint64_t at = 0;
  // Each seat's alias, by the seat's name.
  std::map<kr_core::id::SeatName, std::string> seats;
  bool operator==(const Aliases&) const = default;
};

// [pointer]
struct PointerSettings {
  // Show a ring around the pointer after a shake and when input arrives by a key.
  bool locate = true;
  bool operator==(const PointerSettings&) const = default;
};

}  // namespace kr_store::settings
