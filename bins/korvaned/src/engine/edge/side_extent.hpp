#pragma once
// Where a display's side starts and how long it is, in pixels.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kr_core/layout/screens.hpp"
#include "kr_core/layout/side.hpp"

namespace korvaned::engine::edge {

// Start and length of a rectangle along a side: y and the height for left and right, x and the
// width for top and bottom; the length at least 1.
inline std::pair<std::int64_t, std::int64_t> side_extent(const kr_core::layout::Rect& r,
                                                         kr_core::layout::Side side) {
  if (kr_core::layout::is_vertical(side)) return {r.y, std::max<std::int64_t>(r.h, 1)};
  return {r.x, std::max<std::int64_t>(r.w, 1)};
}

// `v` held within the 32-bit signed range.
inline std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace korvaned::engine::edge
