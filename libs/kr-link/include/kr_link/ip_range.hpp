#pragma once

// Address blocks ("10.0.0.0/8", "fe80::/10") and the tests the link makes against them.

#include <asio/ip/address.hpp>

#include <string_view>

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

// Not the unspecified address, not loopback (127.0.0.0/8, ::1), not link-local
// (169.254.0.0/16, fe80::/10).
bool is_usable_address(const asio::ip::address& ip);

}  // namespace kr_link
