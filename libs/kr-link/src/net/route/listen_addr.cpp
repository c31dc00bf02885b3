#include "kr_link/net/route/listen_addr.hpp"

#include <array>
#include <string>
#include <tuple>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"

namespace kr_link::net::route {

namespace {

// Documentation addresses: connecting toward them only chooses a route.
const asio::ip::udp::endpoint& probe_v4() {
  static const asio::ip::udp::endpoint e(asio::ip::make_address("192.0.2.1"), 9);
  return e;
}
const asio::ip::udp::endpoint& probe_v6() {
  static const asio::ip::udp::endpoint e(asio::ip::make_address("2001:db8::1"), 9);
  return e;
}

bool looks_virtual(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* p : {"vethernet", "virtualbox", "vboxnet", "vmware", "vmnet", "docker", "br-",
                        "veth", "virbr", "lxdbr", "lxcbr", "podman"}) {
    if (lower.rfind(p, 0) == 0) return true;
  }
  return false;
}

int address_class(const asio::ip::address& ip) {
  static const std::array<IpRange, 3> private_v4 = {
      ip_range("10.0.0.0/8"), ip_range("172.16.0.0/12"), ip_range("192.168.0.0/16")};
  static const IpRange unique_local = ip_range("fc00::/7");
  for (const auto& r : private_v4) {
    if (in_range(ip, r)) return 0;
  }
  if (in_range(ip, unique_local)) return 1;
  return 2;
}

bool in_vpn_range(const asio::ip::address& raw) {
  static const IpRange warp_v6 = ip_range("2606:4700:110::/48");
  static const IpRange tailscale_v6 = ip_range("fd7a:115c:a1e0::/48");
  static const IpRange tailscale_v4 = ip_range("100.64.0.0/10");
  static const auto warp_v4 = asio::ip::make_address("172.16.0.2");
  const auto ip = unmapped(raw);
  if (ip.is_v4()) return in_range(ip, tailscale_v4) || ip == warp_v4;
  return in_range(ip, warp_v6) || in_range(ip, tailscale_v6);
}

}  // namespace

std::optional<asio::ip::udp::endpoint> listen_addr(
    const std::optional<asio::ip::udp::endpoint>& bound, const NetState& net,
    const LocalAddressProbe& probe) {
  if (!bound) return std::nullopt;
  const auto port = bound->port();
  if (!bound->address().is_unspecified())
    return asio::ip::udp::endpoint(unmapped(bound->address()), port);

  auto probed = probe(probe_v4());
  if (!probed) probed = probe(probe_v6());
  if (probed) {
    const auto ip = unmapped(*probed);
    const Interface* record = nullptr;
    for (const auto& i : net.interfaces) {
      if (i.address == ip) {
        record = &i;
        break;
      }
    }
    if (!record || !net.vpn_named(record->name)) return asio::ip::udp::endpoint(ip, port);
  }

  // The route leaves through a VPN: the best address that is not a VPN's.
  const Interface* best = nullptr;
  std::tuple<bool, int> best_key{true, 3};
  for (const auto& i : net.interfaces) {
    if (net.vpn_named(i.name) || !is_usable_address(i.address) || in_vpn_range(i.address)) continue;
    const std::tuple<bool, int> key{looks_virtual(i.name), address_class(i.address)};
    if (!best || key < best_key) {
      best = &i;
      best_key = key;
    }
  }
  if (best) return asio::ip::udp::endpoint(best->address, port);
  if (probed) return asio::ip::udp::endpoint(unmapped(*probed), port);
  return bound;
}

}  // namespace kr_link::net::route
