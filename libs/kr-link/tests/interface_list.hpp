#pragma once

// Interface lists as the system would give them, written the short way in tests.

#include <initializer_list>
#include <string>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_sys/net_interfaces.hpp"

namespace kr_link::testing {

// An interface named `name` with addresses written "address/prefix".
inline kr_sys::NetInterface itf(std::string name, std::initializer_list<const char*> addresses,
                                bool point_to_point = false,
                                kr_sys::OperState state = kr_sys::OperState::up) {
  kr_sys::NetInterface i;
  i.name = std::move(name);
  i.oper_state = state;
  i.point_to_point = point_to_point;
  i.link_type = 1;
  i.up = i.running = true;
  for (const char* a : addresses) {
    auto r = ip_range(a);
    i.addresses.push_back({quic::to_sys(r.base), static_cast<std::uint8_t>(r.bits)});
  }
  return i;
}

inline asio::ip::address ip(const char* text) {
  return asio::ip::make_address(text);
}

}  // namespace kr_link::testing
