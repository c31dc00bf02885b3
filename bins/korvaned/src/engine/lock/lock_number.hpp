#pragma once

#include <cstdint>
#include <limits>

namespace korvaned::engine {

// The lock number after `n`: one more, going on with 1 where it would wrap to 0.
constexpr std::uint32_t lock_number_after(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? 1 : n + 1;
}

}  // namespace korvaned::engine
