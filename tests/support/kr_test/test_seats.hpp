#pragma once

#include <vector>

#include "kr_core/id.hpp"

namespace korvaned::engine::testing {

// A seat whose identity is byte `n` followed by zeros.
inline kr_core::id::SeatId seat(std::uint8_t n) {
  kr_core::id::SeatId::Bytes b{};
  b[0] = n;
  return kr_core::id::SeatId(b);
}

// The messages of kind T among recorded sends (each with a `message` member), in order.
template <class T, class Sent>
std::vector<T> messages_of(const std::vector<Sent>& sent) {
  std::vector<T> out;
  for (const Sent& s : sent) {
    if (const T* m = s.message.template as<T>()) out.push_back(*m);
  }
  return out;
}

}  // namespace korvaned::engine::testing
