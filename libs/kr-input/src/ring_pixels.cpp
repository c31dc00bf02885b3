#include "kr_input/ring_pixels.hpp"

#include <algorithm>
#include <cmath>

namespace kr_input::ring {

namespace {

// Round half away from zero, as std::lround does, for values already known to be in range.
std::uint32_t channel(double v) {
  return static_cast<std::uint32_t>(std::lround(v));
}

}  // namespace

std::uint32_t side(double scale) {
  if (!(scale >= kMinScale && scale <= kMaxScale)) scale = 1.0;
  auto s = static_cast<std::uint32_t>(std::ceil(203.0 * scale));
  return s + (s & 1U);
}

Shape shape(double p, double scale) {
  if (!(scale >= kMinScale && scale <= kMaxScale)) scale = 1.0;
  p = std::clamp(p, 0.0, 1.0);
  const double q = 1.0 - p;
  Shape s;
  s.opacity = std::min(1.0, q / 0.35) * std::min(1.0, p / 0.1);
  s.radius = (72.0 * q * q * q + 24.0) * scale;
  s.stroke_half = 3.0 * scale;
  s.halo_edge = 4.5 * scale + 0.5;
  return s;
}

std::uint32_t pixel(const Shape& s, std::uint32_t side, std::uint32_t x, std::uint32_t y) {
  const double half = side / 2.0;
  const double dx = x + 0.5 - half;
  const double dy = y + 0.5 - half;
  const double d = std::abs(std::sqrt(dx * dx + dy * dy) - s.radius);
  const double e = std::clamp(s.stroke_half + 0.5 - d, 0.0, 1.0);
  const double h = std::clamp(s.halo_edge - d, 0.0, 1.0);
  const double k = e * s.opacity;
  const double alpha = (h - e) * 0.55 * s.opacity + k;
  if (alpha <= 0) return 0;
  const std::uint32_t a = std::min<std::uint32_t>(255, channel(255.0 * alpha));
  return a << 24 | channel(255.0 * k) << 16 | channel(107.0 * k) << 8 | channel(44.0 * k);
}

void draw(const Shape& s, std::uint32_t side, std::span<std::uint32_t> out) {
  if (out.size() < std::size_t{side} * side) return;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) out[std::size_t{y} * side + x] = pixel(s, side, x, y);
  }
}

}  // namespace kr_input::ring
