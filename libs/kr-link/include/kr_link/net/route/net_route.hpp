#pragma once

// How this computer sends to a peer: from which local address, on which interface, and
// whether that interface is a VPN's.

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <functional>
#include <optional>
#include <string>

#include "kr_link/net/route/net_state.hpp"

namespace kr_link::net::route {

struct NetRoute {
  std::optional<asio::ip::address> local;
  std::optional<std::string> interface;
  std::optional<Vpn> vpn;
  bool operator==(const NetRoute&) const = default;
};

// The route's sentence: "from {} on {}, {}'s tunnel" and its shorter forms.
std::string describe(const NetRoute& route);

// The local address the system would send from toward a socket address, or none.
using LocalAddressProbe =
    std::function<std::optional<asio::ip::address>(const asio::ip::udp::endpoint&)>;

// Asks the system with a connected UDP socket; nothing is sent.
std::optional<asio::ip::address> probe_local_address(const asio::ip::udp::endpoint& target);

// The route toward `peer`, using `local` when the caller knows it and `probe` otherwise. `net`
// is the caller's copy of the picture (no lock is held here).
NetRoute route_to(const NetState& net, const asio::ip::udp::endpoint& peer,
                  std::optional<asio::ip::address> local,
                  const LocalAddressProbe& probe = probe_local_address);

}  // namespace kr_link::net::route
