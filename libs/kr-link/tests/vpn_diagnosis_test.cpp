#include "kr_link/net/vpn_diagnosis.hpp"

#include <gtest/gtest.h>

#include "interface_list.hpp"

namespace kr_link::net {
namespace {

using kr_link::testing::ip;
using kr_link::testing::itf;
using route::NetRoute;
using route::NetState;
using route::Vpn;
using route::VpnKind;

const Vpn kWarp{"CloudflareWARP", VpnKind::warp};
const Vpn kTailscale{"tailscale0", VpnKind::tailscale};
const Vpn kOther{"wg0", VpnKind::other};

NetRoute through(const Vpn& v, const char* local) {
  return NetRoute{ip(local), v.name, v};
}

// Every notice, each for an interface list and route that call for it.
TEST(VpnDiagnosis, EachNoticeForTheCaseThatCallsForIt) {
  const NetState home = route::net_state_from({
      itf("eth0", {"192.168.1.5/24"}),
      itf("CloudflareWARP", {"172.16.0.2/32"}, true),
  });
  const NetState tailnet = route::net_state_from({
      itf("eth0", {"192.168.1.5/24"}),
      itf("tailscale0", {"100.101.1.2/32"}, true),
  });
  const NetState vpn = route::net_state_from({
      itf("eth0", {"192.168.1.5/24"}),
      itf("wg0", {"10.8.0.2/24"}),
  });
  const NetRoute plain{ip("192.168.1.5"), std::string("eth0"), std::nullopt};
  struct Case {
    const NetState* net;
    const char* peer;
    NetRoute route;
    bool silent_allowed;
    const char* code;
    const char* block;
    const char* vpn;
    const char* text;
  };
  const Case cases[] = {
      {&home, "192.168.1.20", plain, true, "link_vpn_warp_silent", "192.168.0.0/16",
       "CloudflareWARP",
       "Cloudflare WARP is on here and the link to desk at 192.168.1.20 went silent: make sure "
       "192.168.0.0/16 is in WARP's Split Tunnels > Exclude (it is by default), or turn WARP off "
       "for a while to see whether the drops stop"},
      {&home, "192.168.1.20", through(kWarp, "172.16.0.2"), false, "link_vpn_warp_through",
       "192.168.0.0/16", "CloudflareWARP",
       "desk at 192.168.1.20 is reached through Cloudflare WARP, not the local network, so the "
       "link to it drops: add 192.168.0.0/16 to WARP's Split Tunnels > Exclude (in Cloudflare "
       "Zero Trust: Team & Resources > Devices > Device profiles > Configure > Split Tunnels), or "
       "turn on WARP's access to the local network"},
      {&tailnet, "10.1.2.3", plain, true, "link_vpn_tailscale_silent", "10.0.0.0/8", "tailscale0",
       "Tailscale is on here and the link to desk at 10.1.2.3 went silent: if a subnet route in "
       "your tailnet covers 10.0.0.0/8, run `tailscale set --accept-routes=false` on this "
       "computer"},
      {&tailnet, "172.20.1.1", through(kTailscale, "100.101.1.2"), false,
       "link_vpn_tailscale_through", "172.16.0.0/12", "tailscale0",
       "desk at 172.20.1.1 is reached through Tailscale, not the local network, so the link to it "
       "drops: a subnet route in your tailnet covers 172.16.0.0/12; run `tailscale set "
       "--accept-routes=false` on this computer, or remove that route"},
      {&vpn, "169.254.7.7", plain, true, "link_vpn_other_silent", "169.254.0.0/16", "wg0",
       "the VPN wg0 is on here and the link to desk at 169.254.7.7 went silent: exclude "
       "169.254.0.0/16 from it, or turn it off for a while to see whether the drops stop"},
      {&vpn, "192.168.1.20", through(kOther, "10.8.0.2"), false, "link_vpn_other_through",
       "192.168.0.0/16", "wg0",
       "desk at 192.168.1.20 is reached through wg0, a VPN, not the local network, so the link to "
       "it drops: exclude 192.168.0.0/16 from that VPN, or turn it off"},
  };
  for (const auto& c : cases) {
    auto n = diagnose_vpn(*c.net, "desk", ip(c.peer), c.route, c.silent_allowed);
    ASSERT_TRUE(n) << c.code;
    EXPECT_EQ(n->code, c.code);
    EXPECT_EQ(n->text, c.text);
    EXPECT_EQ(n->words,
              (std::vector<std::pair<std::string, std::string>>{
                  {"seat", "desk"}, {"address", c.peer}, {"block", c.block}, {"vpn", c.vpn}}))
        << c.code;
  }
}

TEST(VpnDiagnosis, NoNoticeWhereNoneIsCalledFor) {
  const NetState tailnet = route::net_state_from({
      itf("eth0", {"192.168.1.5/24"}),
      itf("tailscale0", {"100.101.1.2/32"}, true),
  });
  const NetRoute plain{ip("192.168.1.5"), std::string("eth0"), std::nullopt};
  // A tunnel address, a public one, loopback on a local subnet, a silent link not allowed to
  // be named, and no VPN at all.
  EXPECT_FALSE(
      diagnose_vpn(tailnet, "d", ip("100.101.102.103"), through(kTailscale, "100.101.1.2"), true));
  EXPECT_FALSE(
      diagnose_vpn(tailnet, "d", ip("203.0.113.5"), through(kTailscale, "100.101.1.2"), true));
  EXPECT_FALSE(diagnose_vpn(tailnet, "d", ip("2001:db8::5"), plain, true));
  const NetState with_lo =
      route::net_state_from({itf("lo", {"127.0.0.1/8"}), itf("wg0", {"10.8.0.2/24"})});
  EXPECT_FALSE(diagnose_vpn(with_lo, "d", ip("127.0.0.1"), through(kOther, "10.8.0.2"), true));
  EXPECT_FALSE(diagnose_vpn(tailnet, "d", ip("10.1.2.3"), plain, false));
  const NetState no_vpn = route::net_state_from({itf("eth0", {"192.168.1.5/24"})});
  EXPECT_FALSE(diagnose_vpn(no_vpn, "d", ip("192.168.1.20"), plain, true));
}

TEST(VpnDiagnosis, EdgeCases) {
  const NetState both = route::net_state_from({
      itf("eth0", {"192.168.1.5/24"}),
      itf("tailscale0", {"100.101.1.2/32"}, true),
      itf("CloudflareWARP", {"172.16.0.2/32"}, true),
  });
  const NetRoute plain{ip("192.168.1.5"), std::string("eth0"), std::nullopt};
  // Two VPNs on, the route through neither: the silent notice names WARP.
  auto n = diagnose_vpn(both, "d", ip("192.168.1.20"), plain, true);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->code, "link_vpn_warp_silent");
  // A mapped peer is the IPv4 peer.
  EXPECT_EQ(diagnose_vpn(both, "d", ip("::ffff:192.168.1.20"), plain, true), n);
  // IPv6 blocks.
  auto v6 = diagnose_vpn(both, "d", ip("fe80::1234"), through(kOther, "10.8.0.2"), false);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->words[2].second, "fe80::/10");
  EXPECT_EQ(exclusion_block(ip("fd12::1")), "fd00::/8");
  EXPECT_EQ(exclusion_block(ip("fc00::1")), "fc00::1/128");
  EXPECT_EQ(exclusion_block(ip("100.64.1.1")), "100.64.0.0/10");
  EXPECT_EQ(exclusion_block(ip("203.0.113.5")), "203.0.113.5/32");
}

TEST(VpnDiagnosis, PrivateOrLocal) {
  for (const char* yes :
       {"10.1.1.1", "172.31.255.255", "192.168.0.1", "169.254.1.1", "224.0.0.251", "239.1.1.1",
        "255.255.255.255", "::ffff:10.0.0.1", "fd00::1", "fc00::1", "fe80::1", "ff02::fb"}) {
    EXPECT_TRUE(is_private_or_local(ip(yes))) << yes;
  }
  for (const char* no : {"172.32.0.1", "8.8.8.8", "100.64.0.1", "127.0.0.1", "2001:db8::1", "::1",
                         "::ffff:8.8.8.8"}) {
    EXPECT_FALSE(is_private_or_local(ip(no))) << no;
  }
}

TEST(NoticeMemory, SaysATextAtMostOnceAMinute) {
  NoticeMemory memory;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<LinkNotice> delivered;
  auto deliver = [&](const LinkNotice& n) { delivered.push_back(n); };
  const LinkNotice a{"one sentence", "link_vpn_other_silent", {}};
  const LinkNotice b{"another sentence", "link_vpn_other_silent", {}};
  EXPECT_TRUE(emit_notice(memory, a, t0, deliver));
  EXPECT_FALSE(emit_notice(memory, a, t0 + std::chrono::seconds(59), deliver));
  EXPECT_TRUE(emit_notice(memory, b, t0 + std::chrono::seconds(59), deliver));
  EXPECT_TRUE(emit_notice(memory, a, t0 + std::chrono::seconds(60), deliver));
  EXPECT_EQ(delivered, (std::vector<LinkNotice>{a, b, a}));
  // An entry whose instant lies ahead of the time asked stays.
  EXPECT_FALSE(memory.admit("another sentence", t0));
}

}  // namespace
}  // namespace kr_link::net
