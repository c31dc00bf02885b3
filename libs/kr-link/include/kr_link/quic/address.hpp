#pragma once
// Socket addresses as the link shows and compares them: IPv4-mapped IPv6 addresses taken as
// IPv4, the text messages and logs name an address by, and conversions from the platform's
// address records.

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <string>

#include "kr_sys/name_lookup.hpp"
#include "kr_sys/net_interfaces.hpp"

namespace kr_link::quic {

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4 address; any other unchanged.
asio::ip::address unmapped(const asio::ip::address& ip);
asio::ip::udp::endpoint unmapped(const asio::ip::udp::endpoint& address);

// "10.0.0.2:47400", "[fe80::1]:47400": an IPv6 address in brackets, a mapped one as IPv4.
std::string endpoint_text(const asio::ip::udp::endpoint& address);

asio::ip::address to_asio(const kr_sys::IpAddress& ip);
kr_sys::IpAddress to_sys(const asio::ip::address& ip);
// A resolved address as a socket address, the IPv6 scope kept.
asio::ip::udp::endpoint to_endpoint(const kr_sys::ResolvedAddress& address);

}  // namespace kr_link::quic
