#pragma once

// This computer's interfaces as the link sees them: every address of every interface that is
// up (or whose state is not known), which interfaces are VPNs, and the reach class of an
// address judged against them.

#include <asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "kr_link/net/route/tunnel.hpp"
#include "kr_sys/net_interfaces.hpp"

namespace kr_link::net::route {

// One address of one interface.
struct Interface {
  std::string name;
  asio::ip::address address;
  std::uint8_t prefix = 0;
  bool point_to_point = false;  // a point-to-point link or a tunnel
  bool operator==(const Interface&) const = default;
};

struct NetState {
  // Sorted by name (bytewise), IPv4 before IPv6, address, prefix, flag; each record once.
  std::vector<Interface> interfaces;
  // Sorted by kind (WARP, Tailscale, other), then name; each name once.
  std::vector<Vpn> vpns;
  bool operator==(const NetState&) const = default;

  const Vpn* vpn_named(const std::string& name) const;
};

// The picture made from the system's interface list (pure: tests give their own list).
NetState net_state_from(const std::vector<kr_sys::NetInterface>& listed);

// Lists the interfaces now; blocks on the system, so the link runs it on the blocking pool.
// When the system refuses, logs at DEBUG and answers an empty picture.
NetState list_interfaces();

// Smaller is dialed first.
enum class ReachClass : std::uint8_t { local = 0, elsewhere = 1, tunnel = 2 };

ReachClass reach_class(const NetState& net, const asio::ip::address& ip);

}  // namespace kr_link::net::route
