#pragma once
// Display form for fmt: the address as "AA:BB:CC:DD:EE:FF". Kept apart from kr_core/bt_addr.hpp,
// which many headers include, so that they do not parse fmt.

#include <fmt/format.h>

#include <string_view>

#include "kr_core/bt_addr.hpp"

template <>
struct fmt::formatter<kr_core::BtAddr> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::BtAddr& addr, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(addr.to_text(), ctx);
  }
};
