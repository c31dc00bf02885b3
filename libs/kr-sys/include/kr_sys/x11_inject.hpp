#pragma once

// XTest on a connection of its own: the X server's side of typing another computer's keyboard
// and mouse here. Every method is called from one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kr_core/layout/screens.hpp"
#include "kr_core/result.hpp"
#include "kr_sys/x11_input.hpp"

namespace kr_sys::x11 {

// The keyboard's auto-repeat as XKB holds it, in milliseconds.
struct RepeatControls {
  std::uint16_t delay_ms = 0;
  std::uint16_t interval_ms = 0;
};

class InjectConnection {
 public:
  virtual ~InjectConnection() = default;

  // Each queues one XTest event; `flush` sends what is queued.
  virtual void key(std::uint8_t keycode, bool down) = 0;
  virtual void button(std::uint8_t button, bool down) = 0;
  // Relative motion in pixels.
  virtual void motion(std::int32_t dx, std::int32_t dy) = 0;
  // Absolute motion to a point of the root window.
  virtual void motion_to(Point p) = 0;
  // Moves the cursor to a point of the root window with WarpPointer.
  virtual void warp(Point p) = 0;
  // Sends what is queued: 0 on success, else the connection's error number.
  virtual int flush() = 0;

  virtual std::optional<Point> pointer() = 0;
  // Caps Lock and Num Lock as XKB has them locked now.
  virtual std::optional<std::pair<bool, bool>> locks() = 0;
  // The first keycode the keyboard map gives no keysym, when there is one.
  virtual std::optional<std::uint8_t> spare_keycode() = 0;
  virtual std::optional<RepeatControls> repeat() = 0;
  // The active monitors' rectangles on the root window (RandR), else the root window's.
  virtual std::vector<kr_core::layout::Rect> monitors() = 0;
};

// Connects to the display named, or $DISPLAY without one; the error is a sentence for people.
kr_core::Result<std::unique_ptr<InjectConnection>, std::string> open_inject(
    std::optional<std::string> display);

}  // namespace kr_sys::x11
