#pragma once

#include <cstdint>

#include "kr_core/keys.hpp"

namespace korvaned::engine {

// One item injected here on behalf of another computer: a key or button, a relative move, a
// scroll, a pointer-mode change or a gesture.
struct InputEvent {
  enum class Kind : std::uint8_t { Key = 0, Move = 1, Scroll = 2, PointerMode = 3, Gesture = 4 };

  Kind kind = Kind::Key;
  bool down = false;           // Key
  kr_core::keys::Usage usage;  // Key
  std::int32_t x = 0;          // Move: dx; Scroll: horizontal turns
  std::int32_t y = 0;          // Move: dy; Scroll: vertical turns
  std::uint8_t value = 0;      // PointerMode: 1 or 3; Gesture: the gesture byte

  static InputEvent key(bool down, kr_core::keys::Usage usage) {
    return {Kind::Key, down, usage, 0, 0, 0};
  }
  static InputEvent move(std::int32_t dx, std::int32_t dy) {
    return {Kind::Move, false, {}, dx, dy, 0};
  }
  static InputEvent scroll(std::int32_t horizontal, std::int32_t vertical) {
    return {Kind::Scroll, false, {}, horizontal, vertical, 0};
  }
  static InputEvent pointer_mode(std::uint8_t value) {
    return {Kind::PointerMode, false, {}, 0, 0, value};
  }
  static InputEvent gesture(std::uint8_t value) { return {Kind::Gesture, false, {}, 0, 0, value}; }

  bool operator==(const InputEvent&) const = default;
};

}  // namespace korvaned::engine
