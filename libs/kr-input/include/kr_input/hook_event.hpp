#pragma once

#include <cstdint>

namespace kr_input {

// One key, button, motion or wheel event as capture hands it to the router.
struct HookEvent {
  enum class Kind : std::uint8_t { Key = 0, Motion = 1, Wheel = 2 };

  Kind kind = Kind::Key;
  bool down = false;            // Key
  std::uint16_t page = 0;       // Key: 7 keyboard, 9 buttons
  std::uint16_t usage = 0;      // Key
  std::int32_t dx = 0;          // Motion
  std::int32_t dy = 0;          // Motion
  std::int32_t vertical = 0;    // Wheel, 120 per notch
  std::int32_t horizontal = 0;  // Wheel

  static HookEvent key(bool down, std::uint16_t page, std::uint16_t usage) {
    HookEvent e;
    e.down = down;
    e.page = page;
    e.usage = usage;
    return e;
  }
  static HookEvent motion(std::int32_t dx, std::int32_t dy) {
    HookEvent e;
    e.kind = Kind::Motion;
    e.dx = dx;
    e.dy = dy;
    return e;
  }
  static HookEvent wheel(std::int32_t vertical, std::int32_t horizontal) {
    HookEvent e;
    e.kind = Kind::Wheel;
    e.vertical = vertical;
    e.horizontal = horizontal;
    return e;
  }
};

// What becomes of one event: it reaches this computer, is kept from it, or goes to the route's
// seat (and is kept from this computer).
enum class Decision : std::uint8_t { Pass = 0, Swallow = 1, Forward = 2 };

}  // namespace kr_input
