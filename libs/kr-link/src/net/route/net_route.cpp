#include "kr_link/net/route/net_route.hpp"

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_sys/route_probe.hpp"

namespace kr_link::net::route {

std::string describe(const NetRoute& route) {
  if (!route.local) return "from a local address the OS did not say";
  std::string out = "from " + route.local->to_string();
  if (!route.interface) return out;
  out += " on " + *route.interface;
  if (route.vpn) out += ", " + display_name(*route.vpn) + "'s tunnel";
  return out;
}

std::optional<asio::ip::address> probe_local_address(const asio::ip::udp::endpoint& target) {
  const auto ip = target.address();
  const std::uint32_t scope = ip.is_v6() ? static_cast<std::uint32_t>(ip.to_v6().scope_id()) : 0;
  auto local = kr_sys::probe_local_address(to_sys(ip), target.port(), scope);
  if (!local) return std::nullopt;
  return to_asio(*local);
}

NetRoute route_to(const NetState& net, const asio::ip::udp::endpoint& raw_peer,
                  std::optional<asio::ip::address> local, const LocalAddressProbe& probe) {
  const asio::ip::udp::endpoint peer(unmapped(raw_peer.address()), raw_peer.port());
  NetRoute route;
  if (local) {
    route.local = unmapped(*local);
  } else if (auto probed = probe(peer)) {
    route.local = unmapped(*probed);
  } else {
    return route;
  }
  for (const auto& i : net.interfaces) {
    if (i.address != *route.local) continue;
    route.interface = i.name;
    if (const Vpn* v = net.vpn_named(i.name)) route.vpn = *v;
    break;
  }
  return route;
}

}  // namespace kr_link::net::route
