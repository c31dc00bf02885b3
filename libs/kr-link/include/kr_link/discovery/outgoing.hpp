#pragma once

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>

#include "kr_link/discovery/dns_message.hpp"

namespace kr_link::discovery {

inline constexpr std::uint16_t kMdnsPort = 5353;

enum class IpFamily : std::uint8_t { v4, v6 };

// A message the mDNS cores want sent; the socket shell encodes and sends it.
struct Outgoing {
  unsigned ifindex = 0;                               // 0: on every interface served
  std::optional<IpFamily> family;                     // nothing: on every address family open there
  std::optional<asio::ip::udp::endpoint> unicast_to;  // nothing: to the mDNS group
  Message message;
};

}  // namespace kr_link::discovery
