#pragma once

// The pixels of the ring around the pointer: an orange stroke on a dark halo that shrinks
// from a radius of 96 to 24 (times the scale), fading in over the first tenth of its time and
// out over the last 35 %.

#include <cstdint>
#include <span>

namespace kr_input::ring {

inline constexpr std::uint64_t kArrivalMs = 800;
inline constexpr std::uint64_t kShakeMs = 1000;
// Scales outside this range are taken as 1: no screen is that dense or that sparse.
inline constexpr double kMinScale = 0.25;
inline constexpr double kMaxScale = 8.0;

// How long a ring for arrival, or for a shake, shows.
constexpr std::uint64_t duration_ms(bool arrival) {
  return arrival ? kArrivalMs : kShakeMs;
}

// The side of the square the ring is drawn in: ⌈203 × scale⌉, rounded up to an even number.
std::uint32_t side(double scale);

struct Shape {
  double opacity = 0;      // w
  double radius = 0;       // r, in pixels
  double stroke_half = 0;  // a
  double halo_edge = 0;    // b
};

// The ring at progress `p` (0 at the start, 1 at the end) and `scale`.
Shape shape(double p, double scale);

// One pixel (column x, row y) of a square of `side` pixels: 0xAARRGGBB, premultiplied.
std::uint32_t pixel(const Shape& s, std::uint32_t side, std::uint32_t x, std::uint32_t y);

// Every pixel of the square, rows top-down; `out` holds side × side pixels.
void draw(const Shape& s, std::uint32_t side, std::span<std::uint32_t> out);

}  // namespace kr_input::ring
