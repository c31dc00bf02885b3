#pragma once

#include <cstdint>

namespace kr_input {

// One event to type here on behalf of another computer.
struct InjectEvent {
  enum class Kind : std::uint8_t { Key = 0, Motion = 1, Wheel = 2, Nothing = 3, Gesture = 4 };

  Kind kind = Kind::Nothing;
  bool down = false;        // Key: a press, else a release
  std::uint16_t page = 0;   // Key
  std::uint16_t usage = 0;  // Key
  std::int32_t a = 0;       // Motion: dx; Wheel: vertical (120 a notch, positive turns away)
  std::int32_t b = 0;       // Motion: dy; Wheel: horizontal (positive tilts right)
  std::uint8_t gesture = 0;

  static InjectEvent key(bool down, std::uint16_t page, std::uint16_t usage) {
    return {Kind::Key, down, page, usage, 0, 0, 0};
  }
  static InjectEvent motion(std::int32_t dx, std::int32_t dy) {
    return {Kind::Motion, false, 0, 0, dx, dy, 0};
  }
  static InjectEvent wheel(std::int32_t vertical, std::int32_t horizontal) {
    return {Kind::Wheel, false, 0, 0, vertical, horizontal, 0};
  }
  static InjectEvent nothing() { return {}; }
  static InjectEvent make_gesture(std::uint8_t kind) {
    return {Kind::Gesture, false, 0, 0, 0, 0, kind};
  }
};

}  // namespace kr_input
