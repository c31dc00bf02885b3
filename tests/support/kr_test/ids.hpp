#pragma once

// Computer names and keys that tests make up.

#include <cstdint>
#include <string_view>

#include "kr_core/id.hpp"

namespace kr_test {

// A valid computer name.
inline kr_core::id::SeatName name(std::string_view text) {
  return kr_core::id::SeatName::parse(text).value();
}

// A key whose bytes count up from `first`.
inline kr_core::id::SeatId seat(std::uint8_t first) {
  kr_core::id::SeatId::Bytes b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return kr_core::id::SeatId(b);
}

}  // namespace kr_test
