#include "msg/screens_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kr_core::msg {

namespace {

constexpr std::int32_t kMinSide = 1;
constexpr std::int32_t kMaxSide = 65536;
constexpr std::int32_t kMaxOffset = 1048576;
constexpr std::uint16_t kMinScale = 25;
constexpr std::uint16_t kMaxScale = 800;
constexpr std::uint16_t kMinMm = 1;
constexpr std::uint16_t kMaxMm = 5000;

std::int32_t sat_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Rectangles that only touch do not overlap.
bool overlap(const layout::Rect& a, const layout::Rect& b) {
  return a.x < sat_add(b.x, b.w) && b.x < sat_add(a.x, a.w) && b.y < sat_add(a.y, a.h) &&
         a.y < sat_add(b.y, b.h);
}

}  // namespace

std::optional<std::string_view> check_received_screens(const layout::Screens& screens) {
  const auto& ds = screens.displays;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const auto& d = ds[i];
    const auto& r = d.rect;
    if (r.w < kMinSide || r.w > kMaxSide || r.h < kMinSide || r.h > kMaxSide || r.x < -kMaxOffset ||
        r.x > kMaxOffset || r.y < -kMaxOffset || r.y > kMaxOffset) {
      return "display.rect";
    }
    if (d.scale < kMinScale || d.scale > kMaxScale) return "display.scale";
    if (d.mm && (d.mm->w < kMinMm || d.mm->w > kMaxMm || d.mm->h < kMinMm || d.mm->h > kMaxMm)) {
      return "display.mm";
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (ds[j].id == d.id) return "display.id";
      if (overlap(ds[j].rect, r)) return "display.rect";
    }
  }
  return std::nullopt;
}

}  // namespace kr_core::msg
