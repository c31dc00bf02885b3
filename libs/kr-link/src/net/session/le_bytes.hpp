#pragma once
// Little-endian fields at fixed offsets of the link's fixed-size records.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::session::detail {

template <class T>
T read_le(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return static_cast<T>(v);
}

template <class T>
void put_le(std::vector<std::uint8_t>& out, T value) {
  const auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace kr_link::net::session::detail
