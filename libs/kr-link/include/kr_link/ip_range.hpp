#pragma once

// Address blocks ("10.0.0.0/8", "fe80::/10") and the tests the link makes against them.

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <string_view>

#include "kr_sys/name_lookup.hpp"
#include "kr_sys/net_interfaces.hpp"

namespace kr_link {

struct IpRange {
  asio::ip::address base;
  unsigned bits = 0;
};

// A block written as "address/bits"; a malformed text is a broken invariant (these are the
// program's own constants).
IpRange ip_range(std::string_view cidr);

// `ip` has the block's family and its first `bits` bits equal the block's.
bool in_range(const asio::ip::address& ip, const IpRange& range);
// `ip` lies in the network of `base` with `bits` prefix bits (same family only).
bool in_network(const asio::ip::address& ip, const asio::ip::address& base, unsigned bits);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4 address; any other unchanged.
asio::ip::address unmapped(const asio::ip::address& ip);

asio::ip::address to_asio(const kr_sys::IpAddress& ip);
kr_sys::IpAddress to_sys(const asio::ip::address& ip);
// A resolved address as a socket address, the IPv6 scope kept.
asio::ip::udp::endpoint to_endpoint(const kr_sys::ResolvedAddress& address);

// Not the unspecified address, not loopback (127.0.0.0/8, ::1), not link-local
// (169.254.0.0/16, fe80::/10).
bool is_usable_address(const asio::ip::address& ip);

}  // namespace kr_link
