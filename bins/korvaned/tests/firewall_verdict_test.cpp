#include <gtest/gtest.h>

#include <map>

#include "workers/firewall_verdict.hpp"

namespace korvaned::workers {
namespace {

using power::FirewallState;

TEST(FirewallVerdict, PortLists) {
  struct Case {
    std::string_view ports;
    std::uint16_t port;
    bool want;
  };
  for (Case c :
       {Case{"5353", 5353, true}, Case{"5354", 5353, false}, Case{"60000-61000", 60000, true},
        Case{"60000-61000", 61000, true}, Case{"60000-61000", 61001, false},
        Case{"61000-60000", 60500, false}, Case{"", 0, false}, Case{"-", 0, false},
        Case{"53a", 53, false}, Case{"99999", 34463, false}, Case{"1-", 1, false}}) {
    EXPECT_EQ(port_listed(c.ports, c.port), c.want) << c.ports << " " << c.port;
  }
}

TEST(FirewallVerdict, EveryActiveZoneMustLetBothPortsIn) {
  constexpr std::uint16_t kLink = 24800;
  const std::map<std::string, ServiceSettings, std::less<>> known{
      {"korvane", {{{"24800", "udp"}}}},
      {"korvane-tcp", {{{"24800", "tcp"}}}},
      {"mdns", {{}}},  // a broken local definition: the name still counts
  };
  const ServiceLookup lookup = [&](std::string_view name) -> std::optional<ServiceSettings> {
    auto it = known.find(name);
    if (it == known.end()) return std::nullopt;
    return it->second;
  };
  const ZoneSettings accept{"ACCEPT", {}, {}};
  const ZoneSettings both_ports{"default", {{"24800", "udp"}, {"5353", "udp"}}, {}};
  const ZoneSettings by_services{"default", {}, {"korvane", "mdns"}};
  const ZoneSettings range{"default", {{"24000-25000", "udp"}, {"5353", "udp"}}, {}};
  const ZoneSettings link_only{"default", {{"24800", "udp"}}, {}};
  const ZoneSettings tcp_only{"default", {{"24800", "tcp"}, {"5353", "tcp"}}, {}};
  const ZoneSettings tcp_service{"default", {{"5353", "udp"}}, {"korvane-tcp", "unknown"}};
  const ZoneSettings rejects{"%%REJECT%%", {}, {}};
  struct Case {
    std::string_view name;
    bool panic;
    std::vector<ZoneSettings> zones;
    FirewallState want;
  };
  const Case cases[] = {
      {"target accept", false, {accept}, FirewallState::LetsIn},
      {"both ports listed", false, {both_ports}, FirewallState::LetsIn},
      {"through services", false, {by_services}, FirewallState::LetsIn},
      {"port range", false, {range}, FirewallState::LetsIn},
      {"all zones open", false, {accept, by_services}, FirewallState::LetsIn},
      {"link port without mdns", false, {link_only}, FirewallState::NotCovered},
      {"tcp is not udp", false, {tcp_only}, FirewallState::NotCovered},
      {"tcp service and unknown one", false, {tcp_service}, FirewallState::NotCovered},
      {"one zone closed", false, {accept, rejects}, FirewallState::NotCovered},
      {"no active zone", false, {}, FirewallState::NotCovered},
      {"panic mode", true, {accept}, FirewallState::Blocked},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firewall_verdict(c.panic, c.zones, lookup, kLink), c.want) << c.name;
  }
}

}  // namespace
}  // namespace korvaned::workers
