#pragma once

#include <cstdint>

#include "kr_link/link_items.hpp"

namespace korvaned::engine {

// The 12 bytes of pointer state a key record carries: the route's pointer event count and the
// motion totals when the key was taken, so the receiving computer can put the pointer where it
// was before pressing the key. Both ends read and write them only here.
struct KeyPointer {
  std::uint32_t count = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const KeyPointer&) const = default;
};

inline void put_key_pointer(kr_link::KeyRecord& record, const KeyPointer& p) {
  record.stamp = static_cast<std::uint64_t>(p.count) |
                 static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.x)) << 32;
  record.extra = static_cast<std::uint32_t>(p.y);
}

inline KeyPointer key_pointer(const kr_link::KeyRecord& record) {
  return KeyPointer{static_cast<std::uint32_t>(record.stamp),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(record.stamp >> 32)),
                    static_cast<std::int32_t>(record.extra)};
}

}  // namespace korvaned::engine
