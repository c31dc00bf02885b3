#include "kr_link/net/route/tunnel.hpp"

#include <array>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"

namespace kr_link::net::route {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

bool starts_with(const std::string& s, std::string_view part) {
  return s.rfind(part, 0) == 0;
}

}  // namespace

std::string display_name(const Vpn& vpn) {
  switch (vpn.kind) {
    case VpnKind::warp:
      return "Cloudflare WARP";
    case VpnKind::tailscale:
      return "Tailscale";
    case VpnKind::other:
      break;
  }
  return "the VPN " + vpn.name;
}

std::optional<VpnKind> classify_tunnel(std::string_view raw_name,
                                       const asio::ip::address& raw_address, bool point_to_point) {
  static const IpRange warp_v6 = ip_range("2606:4700:110::/48");
  static const auto warp_v4 = asio::ip::make_address("172.16.0.2");
  static const IpRange tailscale_v6 = ip_range("fd7a:115c:a1e0::/48");
  static const IpRange teredo = ip_range("2001::/32");
  static const IpRange six_to_four = ip_range("2002::/16");

  const std::string name = lower_ascii(raw_name);
  const asio::ip::address address = unmapped(raw_address);
  if (contains(name, "cloudflare")) return VpnKind::warp;
  if (in_range(address, warp_v6) || (point_to_point && address == warp_v4)) return VpnKind::warp;
  if (contains(name, "tailscale") || in_range(address, tailscale_v6)) return VpnKind::tailscale;
  if (contains(name, "teredo") || contains(name, "6to4") || contains(name, "isatap") ||
      in_range(address, teredo) || in_range(address, six_to_four)) {
    return std::nullopt;
  }
  bool vpn_like = point_to_point || contains(name, "vpn") || contains(name, "wireguard");
  for (std::string_view prefix : {"utun", "tun", "wg", "ipsec", "ppp"}) {
    vpn_like = vpn_like || starts_with(name, prefix);
  }
  if (vpn_like && is_usable_address(address)) return VpnKind::other;
  return std::nullopt;
}

bool mdns_interface_filter(std::string_view name, const asio::ip::address& address,
                           bool point_to_point) {
  if (point_to_point) return true;
  return classify_tunnel(name, address, false).has_value();
}

bool mdns_keep_off(const kr_sys::NetInterface& itf) {
  const bool p2p = kr_sys::is_point_to_point_or_tunnel(itf);
  if (p2p) return true;
  for (const auto& a : itf.addresses) {
    if (mdns_interface_filter(itf.name, to_asio(a.ip), false)) return true;
  }
  return false;
}

}  // namespace kr_link::net::route
