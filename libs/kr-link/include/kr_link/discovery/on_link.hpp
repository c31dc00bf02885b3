#pragma once

// Whether a datagram's source is on a link of the interface it came in on (RFC 6762 section
// 11): mDNS answers only its neighbours, so it cannot be made to reflect traffic elsewhere.

#include <asio/ip/address.hpp>

#include <vector>

namespace kr_link::discovery {

// One of an interface's prefixes: an address of it and the prefix length.
struct LinkPrefix {
  asio::ip::address address;
  unsigned length = 0;
  bool operator==(const LinkPrefix&) const = default;
};

// True when `source` is link-local (169.254.0.0/16, fe80::/10) or inside one of `prefixes`.
// An IPv4-mapped IPv6 source counts as its IPv4 address.
bool is_on_link(const asio::ip::address& source, const std::vector<LinkPrefix>& prefixes);

}  // namespace kr_link::discovery
