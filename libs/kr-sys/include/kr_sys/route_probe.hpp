#pragma once

// Which of this computer's addresses the system would send from toward a target: a UDP socket
// is connected to the target (which only chooses a route; nothing is sent) and asked for its
// local address.

#include <cstdint>
#include <optional>

#include "kr_sys/net_interfaces.hpp"

namespace kr_sys {

// The local address toward `target` port `port` (IPv6: with `scope_id`), or none when a step
// fails or the system answers the unspecified address.
std::optional<IpAddress> probe_local_address(const IpAddress& target, std::uint16_t port,
                                             std::uint32_t scope_id = 0);

}  // namespace kr_sys
