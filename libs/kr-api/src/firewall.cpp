#include "kr_api/firewall.hpp"

#include <charconv>

namespace kr_api::firewall {
namespace {

using kr_sys::FirewallPort;
using kr_sys::FirewallZone;

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

bool udp_lets_in(const FirewallPort& e, std::uint16_t port) {
  return e.protocol == "udp" && port_listed(e.ports, port);
}

bool entries_let_in(const std::vector<FirewallPort>& entries, std::uint16_t port) {
  for (const auto& e : entries) {
    if (udp_lets_in(e, port)) return true;
  }
  return false;
}

// firewalld's own mDNS service opens 5353 whatever its definition reads now.
bool mdns_service(std::string_view name, std::uint16_t port) {
  return port == kMdnsPort && name == "mdns";
}

}  // namespace

std::string_view verdict_word(FirewallVerdict verdict) {
  switch (verdict) {
    case FirewallVerdict::Allowed:
      return "Allowed";
    case FirewallVerdict::Missing:
      return "Missing";
    case FirewallVerdict::Absent:
      return "Absent";
    case FirewallVerdict::Blocked:
      return "Blocked";
  }
  return "Missing";
}

bool port_listed(std::string_view ports, std::uint16_t port) {
  const auto dash = ports.find('-');
  if (dash == std::string_view::npos) {
    auto one = parse_port(ports);
    return one && *one == port;
  }
  auto first = parse_port(ports.substr(0, dash));
  auto last = parse_port(ports.substr(dash + 1));
  return first && last && *first <= port && port <= *last;
}

FirewallVerdict FirewallState::verdict(std::uint16_t port) const {
  if (panic) return FirewallVerdict::Blocked;
  if (zones.empty()) return FirewallVerdict::Missing;
  auto zone_lets_in = [this](const FirewallZone& zone, std::uint16_t p) {
    if (zone.target == "ACCEPT" || entries_let_in(zone.ports, p)) return true;
    for (const auto& name : zone.services) {
      if (mdns_service(name, p)) return true;
      auto found = services.find(name);
      if (found != services.end() && found->second && entries_let_in(found->second->ports, p)) {
        return true;
      }
    }
    return false;
  };
  for (const auto& [name, zone] : zones) {
    if (!zone_lets_in(zone, port) || !zone_lets_in(zone, kMdnsPort)) {
      return FirewallVerdict::Missing;
    }
  }
  return FirewallVerdict::Allowed;
}

std::vector<LettingIn> FirewallState::letting_in(std::uint16_t port) const {
  std::vector<LettingIn> out;
  auto opens = [port](const FirewallPort& e) {
    return udp_lets_in(e, port) || udp_lets_in(e, kMdnsPort);
  };
  for (const auto& [name, zone] : zones) {
    if (zone.target == "ACCEPT") out.push_back({"target ACCEPT", "*", name});
    for (const auto& e : zone.ports) {
      if (opens(e)) out.push_back({e.ports + "/" + e.protocol, e.ports, name});
    }
    for (const auto& service : zone.services) {
      auto found = services.find(service);
      std::string udp;
      bool lets_in = mdns_service(service, kMdnsPort);
      if (found != services.end() && found->second) {
        for (const auto& e : found->second->ports) {
          if (e.protocol != "udp") continue;
          if (!udp.empty()) udp += ",";
          udp += e.ports;
          lets_in = lets_in || opens(e);
        }
      }
      if (!lets_in) continue;
      // firewalld's mDNS without a definition of its own opens 5353.
      if (udp.empty()) udp = std::to_string(kMdnsPort);
      out.push_back({"service " + service, udp, name});
    }
  }
  return out;
}

kr_core::Result<FirewallState, std::string> read_state(kr_sys::Firewalld& firewalld,
                                                       const std::vector<std::string>& zones) {
  FirewallState state;
  auto panic = firewalld.panic_mode();
  if (!panic) return kr_core::Err{panic.error()};
  state.panic = *panic;
  if (state.panic) return state;
  for (const auto& name : zones) {
    auto zone = firewalld.zone(name);
    if (!zone) return kr_core::Err{zone.error()};
    for (const auto& service : zone->services) {
      if (state.services.contains(service)) continue;
      auto read = firewalld.service(service);
      if (!read) return kr_core::Err{read.error()};
      state.services.emplace(service, std::move(*read));
    }
    state.zones.emplace_back(name, std::move(*zone));
  }
  return state;
}

}  // namespace kr_api::firewall
