#pragma once

// Pixel arithmetic of the layout: sums stop at the signed 32-bit limits, and conversions from
// floating point saturate, with a value that is not a number giving 0.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kr_core::layout::detail {

inline std::int32_t saturate_i32(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

inline std::int32_t sat_add(std::int32_t a, std::int32_t b) {
  return saturate_i32(static_cast<std::int64_t>(a) + b);
}

inline std::int32_t sat_sub(std::int32_t a, std::int32_t b) {
  return saturate_i32(static_cast<std::int64_t>(a) - b);
}

inline std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace kr_core::layout::detail
