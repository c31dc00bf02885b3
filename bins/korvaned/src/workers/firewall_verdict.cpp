#include "workers/firewall_verdict.hpp"

#include <charconv>

namespace korvaned::workers {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

bool entries_let_in(const std::vector<PortEntry>& entries, std::uint16_t port) {
  for (const auto& e : entries) {
    if (e.protocol == "udp" && port_listed(e.ports, port)) return true;
  }
  return false;
}

bool zone_lets_in(const ZoneSettings& zone, const ServiceLookup& services, std::uint16_t port) {
  if (zone.target == "ACCEPT" || entries_let_in(zone.ports, port)) return true;
  for (const auto& name : zone.services) {
    // firewalld's own mDNS service opens 5353 whatever its definition reads now.
    if (port == kMdnsPort && name == "mdns") return true;
    auto service = services(name);
    if (service && entries_let_in(service->ports, port)) return true;
  }
  return false;
}

}  // namespace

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

power::FirewallState firewall_verdict(bool panic_mode, std::span<const ZoneSettings> zones,
                                      const ServiceLookup& services, std::uint16_t link_port) {
  if (panic_mode) return power::FirewallState::Blocked;
  if (zones.empty()) return power::FirewallState::NotCovered;
  for (const auto& zone : zones) {
    if (!zone_lets_in(zone, services, link_port) || !zone_lets_in(zone, services, kMdnsPort)) {
      return power::FirewallState::NotCovered;
    }
  }
  return power::FirewallState::LetsIn;
}

}  // namespace korvaned::workers
