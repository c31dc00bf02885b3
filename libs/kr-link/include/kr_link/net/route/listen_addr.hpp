#pragma once

// The address other computers should dial: the endpoint's bound address when it is a specific
// one, otherwise this computer's best local address with the bound port.

#include <asio/ip/udp.hpp>

#include <optional>

#include "kr_link/net/route/net_route.hpp"
#include "kr_link/net/route/net_state.hpp"

namespace kr_link::net::route {

// `bound` is the endpoint's address (none when it has none); `net` the caller's copy of the
// picture; `probe` answers the local address toward a target.
std::optional<asio::ip::udp::endpoint> listen_addr(
    const std::optional<asio::ip::udp::endpoint>& bound, const NetState& net,
    const LocalAddressProbe& probe = probe_local_address);

}  // namespace kr_link::net::route
