#pragma once

#include <cstdint>
#include <optional>

namespace kr_input::x11 {

// X buttons 1, 3, 2, 8, 9 are the left, right, middle, back and forward buttons: page 9
// usages 1 to 5.
inline std::optional<std::uint16_t> button_usage(std::uint32_t button) {
  switch (button) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 2:
      return 3;
    case 8:
      return 4;
    case 9:
      return 5;
    default:
      return std::nullopt;
  }
}

// A wheel turn, 120 per notch.
struct WheelTurn {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  bool operator==(const WheelTurn&) const = default;
};

// X buttons 4 and 5 turn the wheel up and down, 6 and 7 tilt it left and right.
inline std::optional<WheelTurn> wheel_turn(std::uint32_t button) {
  switch (button) {
    case 4:
      return WheelTurn{120, 0};
    case 5:
      return WheelTurn{-120, 0};
    case 6:
      return WheelTurn{0, -120};
    case 7:
      return WheelTurn{0, 120};
    default:
      return std::nullopt;
  }
}

}  // namespace kr_input::x11
