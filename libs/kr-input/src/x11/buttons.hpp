#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

namespace kr_input::x11 {

// The X buttons of page 9 usages 1 to 5: left, right, middle, back and forward.
inline constexpr std::uint8_t kButtonOfUsage[] = {1, 3, 2, 8, 9};

// The page 9 usage of an X button, for the five buttons above.
inline std::optional<std::uint16_t> button_usage(std::uint32_t button) {
  for (std::uint16_t usage = 1; usage <= std::size(kButtonOfUsage); ++usage) {
    if (kButtonOfUsage[usage - 1] == button) return usage;
  }
  return std::nullopt;
}

// X buttons 4 and 5 turn the wheel up and down, 6 and 7 tilt it left and right.
inline constexpr std::uint8_t kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

// A wheel turn, 120 per notch.
struct WheelTurn {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  bool operator==(const WheelTurn&) const = default;
};

// The turn of one press of a wheel button.
inline std::optional<WheelTurn> wheel_turn(std::uint32_t button) {
  switch (button) {
    case kWheelUp:
      return WheelTurn{120, 0};
    case kWheelDown:
      return WheelTurn{-120, 0};
    case kWheelLeft:
      return WheelTurn{0, -120};
    case kWheelRight:
      return WheelTurn{0, 120};
    default:
      return std::nullopt;
  }
}

}  // namespace kr_input::x11
