#pragma once

// Which of this computer's interfaces belong to a VPN, told from the interface's name, one of
// its addresses and whether it is a point-to-point link.

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kr_link/net/transport_names.hpp"
#include "kr_sys/net_interfaces.hpp"

namespace kr_link::net::route {

// The order is the order of preference when one interface's addresses disagree.
enum class VpnKind : std::uint8_t { warp = 0, tailscale = 1, other = 2 };

struct Vpn {
  std::string name;  // the interface's name
  VpnKind kind = VpnKind::other;
  bool operator==(const Vpn&) const = default;
};

// "Cloudflare WARP", "Tailscale" or "the VPN {name}".
std::string display_name(const Vpn& vpn);

// The VPN the interface belongs to, or none (transition adapters such as Teredo are none).
std::optional<VpnKind> classify_tunnel(std::string_view name, const asio::ip::address& address,
                                       bool point_to_point);

// Whether the mDNS responder must stay off an interface with this address: point-to-point
// links and VPN interfaces.
bool mdns_interface_filter(std::string_view name, const asio::ip::address& address,
                           bool point_to_point);
// The same for the responder's listing: any of the interface's addresses keeps it off.
bool mdns_keep_off(const kr_sys::NetInterface& itf);

}  // namespace kr_link::net::route
