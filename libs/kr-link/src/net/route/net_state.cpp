#include "kr_link/net/route/net_state.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_rt/log.hpp"

namespace kr_link::net::route {

namespace {

constexpr std::string_view kLogTarget = "kr_link::quic::route";

auto sort_key(const Interface& i) {
  const auto& a = i.address;
  std::array<std::uint8_t, 16> bytes{};
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), bytes.begin());
  } else {
    bytes = a.to_v6().to_bytes();
  }
  return std::make_tuple(std::string_view(i.name), a.is_v6(), bytes, i.prefix, i.point_to_point);
}

}  // namespace

const Vpn* NetState::vpn_named(const std::string& name) const {
  for (const auto& v : vpns) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

NetState net_state_from(const std::vector<kr_sys::NetInterface>& listed) {
  NetState net;
  for (const auto& itf : listed) {
    if (itf.oper_state != kr_sys::OperState::up && itf.oper_state != kr_sys::OperState::unknown)
      continue;
    const bool p2p = kr_sys::is_point_to_point_or_tunnel(itf);
    for (const auto& a : itf.addresses) {
      net.interfaces.push_back(Interface{itf.name, to_asio(a.ip), a.prefix_length, p2p});
    }
  }
  auto& all = net.interfaces;
  std::sort(all.begin(), all.end(),
            [](const Interface& x, const Interface& y) { return sort_key(x) < sort_key(y); });
  all.erase(std::unique(all.begin(), all.end()), all.end());

  std::map<std::string, VpnKind> kinds;  // the smallest kind any address of a name received
  for (const auto& i : all) {
    auto kind = classify_tunnel(i.name, i.address, i.point_to_point);
    if (!kind) continue;
    auto [it, fresh] = kinds.emplace(i.name, *kind);
    if (!fresh && *kind < it->second) it->second = *kind;
  }
  for (const auto& [name, kind] : kinds) net.vpns.push_back(Vpn{name, kind});
  std::stable_sort(net.vpns.begin(), net.vpns.end(),
                   [](const Vpn& x, const Vpn& y) { return x.kind < y.kind; });
  return net;
}

NetState list_interfaces() {
  std::vector<kr_sys::NetInterface> listed;
  if (auto ec = kr_sys::list_net_interfaces(listed)) {
    kr_rt::log::debug(kLogTarget,
                      "the OS did not list this computer's interfaces: " + ec.message());
    return NetState{};
  }
  return net_state_from(listed);
}

ReachClass reach_class(const NetState& net, const asio::ip::address& raw) {
  static const IpRange tailscale_v4 = ip_range("100.64.0.0/10");
  static const auto warp_v4 = asio::ip::make_address("172.16.0.2");
  static const IpRange tailscale_v6 = ip_range("fd7a:115c:a1e0::/48");
  static const IpRange warp_v6 = ip_range("2606:4700:110::/48");

  const asio::ip::address ip = unmapped(raw);
  for (const auto& i : net.interfaces) {
    if (net.vpn_named(i.name) || i.prefix == 0) continue;
    if (in_network(ip, i.address, i.prefix)) return ReachClass::local;
  }
  if (ip.is_v4() && (in_range(ip, tailscale_v4) || ip == warp_v4)) return ReachClass::tunnel;
  if (ip.is_v6() && (in_range(ip, tailscale_v6) || in_range(ip, warp_v6)))
    return ReachClass::tunnel;
  for (const auto& i : net.interfaces) {
    if (!net.vpn_named(i.name) || i.prefix == 0) continue;
    if (in_network(ip, i.address, i.prefix)) return ReachClass::tunnel;
  }
  return ReachClass::elsewhere;
}

}  // namespace kr_link::net::route
