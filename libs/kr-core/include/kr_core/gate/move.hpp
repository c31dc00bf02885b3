#pragma once

#include <cstdint>
#include <optional>

#include "kr_core/id.hpp"

namespace kr_core::gate {

// How long the shared monitor needs to show the new input after it is switched.
struct SettleTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  // In whole milliseconds, at most `cap_ms`.
  std::uint64_t ms_capped(std::uint64_t cap_ms) const;

  bool operator==(const SettleTime&) const = default;
};

// What a move asks for.
struct Move {
  // Absent when the shared monitor does not move with this move.
  std::optional<SettleTime> settle;
  // 0 this computer switches the monitor, 1 the other computer does, anything else nobody can
  // (the user presses the monitor's own button).
  std::uint8_t monitor_mode = 0;
  // The monitor input code that shows this computer again at the end.
  std::uint8_t monitor_input = 0;
  // The monitor input code that shows the target seat.
  std::uint8_t target_input = 0;
  id::SeatId seat;
  bool keyboard = true;
  bool mouse = true;

  // Two moves are the same request when seat, keyboard, mouse and whether the monitor moves
  // agree.
  bool same_request(const Move& other) const {
    return seat == other.seat && keyboard == other.keyboard && mouse == other.mouse &&
           settle.has_value() == other.settle.has_value();
  }

  bool operator==(const Move&) const = default;
};

}  // namespace kr_core::gate
