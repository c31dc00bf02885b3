#pragma once

// The system's name resolution for a host and a UDP port. It may block for as long as the
// resolver takes: callers run it off the runtime's task threads.

#include <cstdint>
#include <string>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_sys/net_interfaces.hpp"

namespace kr_sys {

struct ResolvedAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only
  bool operator==(const ResolvedAddress&) const = default;
};

// Every address the resolver gives for `host` (a name or an IP literal), in its order, each
// with `port`; or the resolver's error text.
kr_core::Result<std::vector<ResolvedAddress>, std::string> resolve_host(const std::string& host,
                                                                        std::uint16_t port);

}  // namespace kr_sys
