#include <gtest/gtest.h>

#include "kr_api/firewall.hpp"

namespace kr_api::firewall {
namespace {

using kr_sys::FirewallService;
using kr_sys::FirewallZone;

TEST(Firewall, PortLists) {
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

constexpr std::uint16_t kLink = 24800;
const FirewallZone kAccept{"ACCEPT", {}, {}};
const FirewallZone kBothPorts{"default", {{"24800", "udp"}, {"5353", "udp"}}, {}};
const FirewallZone kByServices{"default", {}, {"korvane", "mdns"}};
const FirewallZone kRange{"default", {{"24000-25000", "udp"}, {"5353", "udp"}}, {}};
const FirewallZone kLinkOnly{"default", {{"24800", "udp"}, {"22", "tcp"}}, {"ssh"}};
const FirewallZone kTcpOnly{"default", {{"24800", "tcp"}, {"5353", "tcp"}}, {}};
const FirewallZone kTcpService{"default", {{"5353", "udp"}}, {"korvane-tcp", "unknown"}};
const FirewallZone kRejects{"%%REJECT%%", {}, {}};

FirewallState state(std::vector<FirewallZone> zones, bool panic = false) {
  FirewallState s;
  s.panic = panic;
  int n = 0;
  for (auto& z : zones) s.zones.emplace_back("zone" + std::to_string(++n), std::move(z));
  s.services = {
      {"korvane", FirewallService{{{"24800", "udp"}}}},
      {"korvane-tcp", FirewallService{{{"24800", "tcp"}}}},
      {"mdns", FirewallService{}},  // a broken local definition: the name still counts
      {"ssh", FirewallService{{{"22", "tcp"}}}},
      {"unknown", std::nullopt},
  };
  return s;
}

TEST(Firewall, EveryZoneInUseMustLetBothPortsIn) {
  struct Case {
    std::string_view name;
    FirewallState state;
    FirewallVerdict want;
  };
  const Case cases[] = {
      {"target accept", state({kAccept}), FirewallVerdict::Allowed},
      {"both ports listed", state({kBothPorts}), FirewallVerdict::Allowed},
      {"through services", state({kByServices}), FirewallVerdict::Allowed},
      {"port range", state({kRange}), FirewallVerdict::Allowed},
      {"all zones open", state({kAccept, kByServices}), FirewallVerdict::Allowed},
      {"link port without mdns", state({kLinkOnly}), FirewallVerdict::Missing},
      {"tcp is not udp", state({kTcpOnly}), FirewallVerdict::Missing},
      {"tcp service and unknown one", state({kTcpService}), FirewallVerdict::Missing},
      {"one zone closed", state({kAccept, kRejects}), FirewallVerdict::Missing},
      {"no zone in use", state({}), FirewallVerdict::Missing},
      {"panic mode", state({kAccept}, true), FirewallVerdict::Blocked},
  };
  for (const Case& c : cases) EXPECT_EQ(c.state.verdict(kLink), c.want) << c.name;
}

TEST(Firewall, TheEntriesThatLetThePortOrMdnsInAreListedZoneByZone) {
  const FirewallState s = state({kAccept, kByServices, kRange, kLinkOnly, kTcpService});
  const std::vector<LettingIn> want = {
      {"target ACCEPT", "*", "zone1"},   {"service korvane", "24800", "zone2"},
      {"service mdns", "5353", "zone2"}, {"24000-25000/udp", "24000-25000", "zone3"},
      {"5353/udp", "5353", "zone3"},     {"24800/udp", "24800", "zone4"},
      {"5353/udp", "5353", "zone5"},
  };
  EXPECT_EQ(s.letting_in(kLink), want);
  EXPECT_EQ(verdict_word(FirewallVerdict::Blocked), "Blocked");
}

}  // namespace
}  // namespace kr_api::firewall
