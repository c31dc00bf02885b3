#include "kr_input/display_clamp.hpp"

#include <algorithm>
#include <limits>

namespace kr_input {

namespace {

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool holds(const Edges& d, Pixel p) {
  return d.left <= p.x && p.x < d.right && d.top <= p.y && p.y < d.bottom;
}

// Squared distance from the point to the display's pixels.
std::uint64_t distance2(const Edges& d, Pixel p) {
  const auto axis = [](std::int64_t v, std::int64_t lo, std::int64_t hi) -> std::uint64_t {
    std::int64_t off = 0;
    if (v < lo) off = lo - v;
    if (v >= hi) off = v - std::max(lo, hi - 1);
    return static_cast<std::uint64_t>(off) * static_cast<std::uint64_t>(off);
  };
  return axis(p.x, d.left, d.right) + axis(p.y, d.top, d.bottom);
}

std::int32_t clamp_axis(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  // A display narrower than one pixel clamps to its first edge.
  if (hi <= lo) return lo;
  return std::clamp(v, lo, hi - 1);
}

}  // namespace

Edges edges_of(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return {x, y, saturate(std::int64_t{x} + w), saturate(std::int64_t{y} + h)};
}

Pixel clamp_to_displays(std::span<const Edges> displays, Pixel from, std::int32_t dx,
                        std::int32_t dy) {
  const Pixel target{saturate(std::int64_t{from.x} + dx), saturate(std::int64_t{from.y} + dy)};
  if (displays.empty()) return target;
  for (const Edges& d : displays) {
    if (holds(d, target)) return target;
  }
  const Edges* chosen = nullptr;
  for (const Edges& d : displays) {
    if (holds(d, from)) {
      chosen = &d;
      break;
    }
  }
  if (!chosen && displays.size() == 1) chosen = &displays.front();
  if (!chosen) {
    chosen = &displays.front();
    std::uint64_t best = distance2(*chosen, target);
    for (const Edges& d : displays) {
      const std::uint64_t dist = distance2(d, target);
      if (dist < best) {
        best = dist;
        chosen = &d;
      }
    }
  }
  return {clamp_axis(target.x, chosen->left, chosen->right),
          clamp_axis(target.y, chosen->top, chosen->bottom)};
}

}  // namespace kr_input
