#pragma once

// The window of the ring around the pointer on an X display: override-redirect, above every
// other window, click-through, holding the premultiplied ARGB pixels it is given. One
// connection per object, used from one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kr_core/result.hpp"

namespace kr_sys::x11 {

inline constexpr const char* kRingWindowName = "Korvane pointer ring";

struct RingPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

class RingWindow {
 public:
  virtual ~RingWindow() = default;
  // The pointer on the screen; none when the server did not say.
  virtual std::optional<RingPoint> pointer() = 0;
  // True when another program holds the pointer grabbed.
  virtual bool pointer_held() = 0;
  // The X resources' text (for Xft.dpi); empty without any.
  virtual std::string resources() = 0;
  // Shows `side` × `side` pixels (0xAARRGGBB, premultiplied, rows top-down) with the top left
  // corner at (x, y), above every other window. Without a compositor the window is shaped to
  // the pixels that are not fully transparent.
  virtual void show(std::int32_t x, std::int32_t y, std::uint32_t side,
                    std::span<const std::uint32_t> pixels) = 0;
  virtual void hide() = 0;
  // The connection's descriptor, readable when the server sent something.
  virtual int fd() const = 0;
  // Takes what the server sent; false once the connection broke.
  virtual bool drain() = 0;
};

// The window on the display named; the error is a sentence for people.
kr_core::Result<std::unique_ptr<RingWindow>, std::string> open_ring_window(
    const std::string& display);

}  // namespace kr_sys::x11
