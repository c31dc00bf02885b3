#include "kr_link/net/vpn_diagnosis.hpp"

#include <fmt/format.h>

#include <array>

#include "kr_link/ip_range.hpp"
#include "kr_link/quic/address.hpp"
#include "kr_rt/log.hpp"

namespace kr_link::net {

namespace {

constexpr std::string_view kLogTarget = "kr_link::quic";

struct Wording {
  const char* code;
  const char* text;
};

// {0} name, {1} ip, {2} block, {3} the VPN's interface name.
Wording wording(route::VpnKind kind, VpnNoticeMode mode) {
  const bool silent = mode == VpnNoticeMode::silent;
  switch (kind) {
    case route::VpnKind::warp:
      if (silent)
        return {"link_vpn_warp_silent",
                "Cloudflare WARP is on here and the link to {0} at {1} went silent: make sure {2} "
                "is in WARP's Split Tunnels > Exclude (it is by default), or turn WARP off for a "
                "while to see whether the drops stop"};
      return {"link_vpn_warp_through",
              "{0} at {1} is reached through Cloudflare WARP, not the local network, so the link "
              "to it drops: add {2} to WARP's Split Tunnels > Exclude (in Cloudflare Zero Trust: "
              "Team & Resources > Devices > Device profiles > Configure > Split Tunnels), or turn "
              "on WARP's access to the local network"};
    case route::VpnKind::tailscale:
      if (silent)
        return {"link_vpn_tailscale_silent",
                "Tailscale is on here and the link to {0} at {1} went silent: if a subnet route in "
                "your tailnet covers {2}, run `tailscale set --accept-routes=false` on this "
                "computer"};
      return {"link_vpn_tailscale_through",
              "{0} at {1} is reached through Tailscale, not the local network, so the link to it "
              "drops: a subnet route in your tailnet covers {2}; run `tailscale set "
              "--accept-routes=false` on this computer, or remove that route"};
    case route::VpnKind::other:
      break;
  }
  if (silent)
    return {"link_vpn_other_silent",
            "the VPN {3} is on here and the link to {0} at {1} went silent: exclude {2} from it, "
            "or turn it off for a while to see whether the drops stop"};
  return {"link_vpn_other_through",
          "{0} at {1} is reached through {3}, a VPN, not the local network, so the link to it "
          "drops: exclude {2} from that VPN, or turn it off"};
}

bool is_loopback(const asio::ip::address& ip) {
  static const IpRange v4 = ip_range("127.0.0.0/8");
  return ip.is_v4() ? in_range(ip, v4) : ip.is_loopback();
}

}  // namespace

bool is_private_or_local(const asio::ip::address& raw) {
  static const std::array<IpRange, 5> v4 = {ip_range("10.0.0.0/8"), ip_range("172.16.0.0/12"),
                                            ip_range("192.168.0.0/16"), ip_range("169.254.0.0/16"),
                                            ip_range("224.0.0.0/4")};
  static const std::array<IpRange, 3> v6 = {ip_range("fc00::/7"), ip_range("fe80::/10"),
                                            ip_range("ff00::/8")};
  const auto ip = unmapped(raw);
  if (ip.is_v4()) {
    if (ip == asio::ip::address_v4::broadcast()) return true;
    for (const auto& r : v4) {
      if (in_range(ip, r)) return true;
    }
    return false;
  }
  for (const auto& r : v6) {
    if (in_range(ip, r)) return true;
  }
  return false;
}

std::string exclusion_block(const asio::ip::address& raw) {
  static const std::array<const char*, 5> v4 = {"192.168.0.0/16", "172.16.0.0/12", "10.0.0.0/8",
                                                "169.254.0.0/16", "100.64.0.0/10"};
  static const std::array<const char*, 2> v6 = {"fe80::/10", "fd00::/8"};
  const auto ip = unmapped(raw);
  if (ip.is_v4()) {
    for (const char* b : v4) {
      if (in_range(ip, ip_range(b))) return b;
    }
    return ip.to_string() + "/32";
  }
  for (const char* b : v6) {
    if (in_range(ip, ip_range(b))) return b;
  }
  return ip.to_string() + "/128";
}

LinkNotice vpn_notice(const route::Vpn& vpn, const std::string& name, const asio::ip::address& raw,
                      VpnNoticeMode mode) {
  const auto ip = unmapped(raw);
  const std::string address = ip.to_string();
  const std::string block = exclusion_block(ip);
  const Wording w = wording(vpn.kind, mode);
  LinkNotice n;
  n.code = w.code;
  n.text = fmt::format(fmt::runtime(w.text), name, address, block, vpn.name);
  n.words = {{"seat", name}, {"address", address}, {"block", block}, {"vpn", vpn.name}};
  return n;
}

std::optional<LinkNotice> diagnose_vpn(const route::NetState& net, const std::string& name,
                                       const asio::ip::address& raw, const route::NetRoute& route,
                                       bool silent_allowed) {
  const auto ip = unmapped(raw);
  bool should_reach = false;
  switch (route::reach_class(net, ip)) {
    case route::ReachClass::local:
      should_reach = !is_loopback(ip);
      break;
    case route::ReachClass::elsewhere:
      should_reach = is_private_or_local(ip);
      break;
    case route::ReachClass::tunnel:
      break;
  }
  if (!should_reach) return std::nullopt;
  if (route.vpn) return vpn_notice(*route.vpn, name, ip, VpnNoticeMode::through);
  if (net.vpns.empty() || !silent_allowed) return std::nullopt;
  return vpn_notice(net.vpns.front(), name, ip, VpnNoticeMode::silent);
}

bool NoticeMemory::admit(const std::string& text, Instant now) {
  std::lock_guard hold(mu_);
  std::erase_if(said_,
                [&](const auto& e) { return e.second <= now && now - e.second >= kRepeatAfter; });
  return said_.emplace(text, now).second;
}

bool emit_notice(NoticeMemory& memory, const LinkNotice& notice, NoticeMemory::Instant now,
                 const std::function<void(const LinkNotice&)>& deliver) {
  if (!memory.admit(notice.text, now)) return false;
  kr_rt::log::warn(kLogTarget, notice.text);
  deliver(notice);
  return true;
}

}  // namespace kr_link::net
