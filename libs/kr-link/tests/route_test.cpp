#include <gtest/gtest.h>

#include "interface_list.hpp"
#include "kr_link/net/route/listen_addr.hpp"
#include "kr_link/net/route/net_route.hpp"
#include "kr_link/net/route/net_state.hpp"
#include "kr_link/net/route/tunnel.hpp"

namespace kr_link::net::route {
namespace {

using asio::ip::udp;
using kr_link::testing::ip;
using kr_link::testing::itf;

TEST(ClassifyTunnel, TableOfInterfaces) {
  struct Case {
    const char* name;
    const char* address;
    bool p2p;
    std::optional<VpnKind> kind;
  };
  const Case cases[] = {
      {"Tailscale", "100.101.102.103", false, VpnKind::tailscale},
      {"Local Area Connection", "fd7a:115c:a1e0::5", false, VpnKind::tailscale},
      {"tailscale0", "10.0.0.1", false, VpnKind::tailscale},
      {"Teredo Tunneling Pseudo-Interface", "2001:0:1::1", true, std::nullopt},
      {"eth0", "2002:c000:204::1", true, std::nullopt},
      {"isatap.lan", "10.0.0.9", true, std::nullopt},
      {"wg0", "10.8.0.2", false, VpnKind::other},
      {"wg0", "169.254.3.4", false, std::nullopt},
      {"ppp0", "0.0.0.0", false, std::nullopt},
      {"eth1", "172.16.0.2", true, VpnKind::warp},
      {"eth1", "172.16.0.2", false, std::nullopt},
      {"CloudflareWARP", "192.168.5.5", false, VpnKind::warp},
      {"en0", "2606:4700:110:8a1::2", false, VpnKind::warp},
      {"utun3", "10.1.1.1", false, VpnKind::other},
      {"My VPN", "192.168.9.9", false, VpnKind::other},
      {"WireGuard Tunnel", "10.2.2.2", false, VpnKind::other},
      {"gre1", "10.3.3.3", true, VpnKind::other},
      {"gre1", "127.0.0.2", true, std::nullopt},
      {"eth0", "192.168.1.20", false, std::nullopt},
      {"wlan0", "fe80::1", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_tunnel(c.name, ip(c.address), c.p2p), c.kind) << c.name << " " << c.address;
  }
}

TEST(ClassifyTunnel, MdnsStaysOffPointToPointAndVpnInterfaces) {
  EXPECT_TRUE(mdns_interface_filter("eth0", ip("192.168.1.2"), true));
  EXPECT_TRUE(mdns_interface_filter("tailscale0", ip("100.100.1.1"), false));
  EXPECT_FALSE(mdns_interface_filter("eth0", ip("192.168.1.2"), false));
  // The flag itself is not passed on: a WARP address on an ordinary interface is not WARP.
  EXPECT_FALSE(mdns_interface_filter("eth0", ip("172.16.0.2"), false));

  EXPECT_TRUE(mdns_keep_off(itf("eth9", {"10.9.0.1/24", "fd7a:115c:a1e0::9/128"})));
  EXPECT_FALSE(mdns_keep_off(itf("eth0", {"192.168.1.2/24", "fe80::2/64"})));
  auto tun = itf("tun0", {});
  tun.link_type = kr_sys::kLinkTypeNone;
  EXPECT_TRUE(mdns_keep_off(tun));
}

TEST(NetState, SortsDropsDownInterfacesAndFindsVpns) {
  const std::vector<kr_sys::NetInterface> listed = {
      itf("wlan0", {"fe80::9/64", "192.168.1.20/24", "192.168.1.20/24"}),
      itf("eth1", {"10.0.0.2/8"}, false, kr_sys::OperState::down),
      itf("lo", {"::1/128", "127.0.0.1/8"}, false, kr_sys::OperState::unknown),
      itf("tailscale0", {"100.101.1.2/32", "fd7a:115c:a1e0::2/128"}, true),
      // One address says WARP, another only "a VPN": the name counts as WARP.
      itf("zt9", {"10.147.0.1/24", "2606:4700:110::9/64"}, true),
      itf("wg0", {"10.8.0.2/24"}),
      itf("eth2", {"192.168.7.1/24"}, false, kr_sys::OperState::dormant),
  };
  const NetState net = net_state_from(listed);
  std::vector<std::string> seen;
  for (const auto& i : net.interfaces) seen.push_back(i.name + " " + i.address.to_string());
  EXPECT_EQ(seen, (std::vector<std::string>{"lo 127.0.0.1", "lo ::1", "tailscale0 100.101.1.2",
                                            "tailscale0 fd7a:115c:a1e0::2", "wg0 10.8.0.2",
                                            "wlan0 192.168.1.20", "wlan0 fe80::9", "zt9 10.147.0.1",
                                            "zt9 2606:4700:110::9"}));
  EXPECT_EQ(net.vpns, (std::vector<Vpn>{{"zt9", VpnKind::warp},
                                        {"tailscale0", VpnKind::tailscale},
                                        {"wg0", VpnKind::other}}));
  EXPECT_TRUE(net.interfaces[2].point_to_point);
  EXPECT_FALSE(net.interfaces[5].point_to_point);
  EXPECT_EQ(net.interfaces[5].prefix, 24);
}

TEST(NetState, ReachClasses) {
  const NetState net = net_state_from({
      itf("eth0", {"192.168.1.5/24", "fd00:1::5/64"}), itf("wg0", {"10.8.0.2/24"}),
      itf("odd", {"10.50.0.1/0"}),  // a zero prefix never makes anything local
  });
  struct Case {
    const char* address;
    ReachClass cls;
  };
  for (const auto& c :
       {Case{"192.168.1.20", ReachClass::local}, Case{"::ffff:192.168.1.20", ReachClass::local},
        Case{"fd00:1::77", ReachClass::local}, Case{"10.8.0.9", ReachClass::tunnel},
        Case{"100.101.102.103", ReachClass::tunnel}, Case{"172.16.0.2", ReachClass::tunnel},
        Case{"fd7a:115c:a1e0::1", ReachClass::tunnel}, Case{"2606:4700:110::1", ReachClass::tunnel},
        Case{"203.0.113.5", ReachClass::elsewhere}, Case{"2001:db8::5", ReachClass::elsewhere},
        Case{"10.50.0.9", ReachClass::elsewhere}}) {
    EXPECT_EQ(reach_class(net, ip(c.address)), c.cls) << c.address;
  }
  // With no interfaces at all the fixed ranges still apply.
  EXPECT_EQ(reach_class(NetState{}, ip("100.64.0.1")), ReachClass::tunnel);
  EXPECT_EQ(reach_class(NetState{}, ip("192.168.1.1")), ReachClass::elsewhere);
}

TEST(NetRoute, FindsInterfaceAndVpnOfTheLocalAddress) {
  const NetState net =
      net_state_from({itf("eth0", {"192.168.1.5/24"}), itf("wg0", {"10.8.0.2/24"})});
  const udp::endpoint peer(ip("::ffff:192.168.1.20"), 47400);
  std::optional<udp::endpoint> asked;
  auto probe = [&](const udp::endpoint& e) -> std::optional<asio::ip::address> {
    asked = e;
    return ip("10.8.0.2");
  };
  auto through = route_to(net, peer, std::nullopt, probe);
  EXPECT_EQ(asked, udp::endpoint(ip("192.168.1.20"), 47400));  // the mapped address unmapped
  EXPECT_EQ(describe(through), "from 10.8.0.2 on wg0, the VPN wg0's tunnel");

  auto known = route_to(net, peer, ip("::ffff:192.168.1.5"), probe);
  EXPECT_EQ(describe(known), "from 192.168.1.5 on eth0");
  EXPECT_FALSE(known.vpn);

  EXPECT_EQ(describe(route_to(net, peer, ip("192.168.1.77"), probe)), "from 192.168.1.77");
  auto none = route_to(net, peer, std::nullopt,
                       [](const udp::endpoint&) { return std::optional<asio::ip::address>{}; });
  EXPECT_EQ(describe(none), "from a local address the OS did not say");
  EXPECT_EQ(none, NetRoute{});

  NetRoute warp{ip("172.16.0.2"), "CloudflareWARP", Vpn{"CloudflareWARP", VpnKind::warp}};
  EXPECT_EQ(describe(warp), "from 172.16.0.2 on CloudflareWARP, Cloudflare WARP's tunnel");
}

TEST(NetRoute, SystemProbeOnLoopback) {
  const NetState net =
      net_state_from({itf("lo", {"127.0.0.1/8"}, false, kr_sys::OperState::unknown)});
  auto r = route_to(net, udp::endpoint(ip("127.0.0.1"), 9), std::nullopt);
  EXPECT_EQ(describe(r), "from 127.0.0.1 on lo");
  EXPECT_EQ(probe_local_address(udp::endpoint(ip("::1"), 9)), ip("::1"));
}

TEST(ListenAddr, TableOfBindingsAndRoutes) {
  const NetState net = net_state_from({
      itf("vEthernet (Default Switch)", {"172.20.0.1/20"}),
      itf("Ethernet", {"2001:db8:5::7/64", "192.168.1.20/24", "fe80::20/64"}),
      itf("wg0", {"10.8.0.2/24"}),
  });
  auto answer = [](const char* text) {
    return [text](const udp::endpoint&) -> std::optional<asio::ip::address> {
      if (!text) return std::nullopt;
      return ip(text);
    };
  };
  const udp::endpoint any6(ip("::"), 47400);
  EXPECT_EQ(listen_addr(std::nullopt, net, answer("192.168.1.20")), std::nullopt);
  // A specific binding is the answer; a mapped one as IPv4.
  EXPECT_EQ(listen_addr(udp::endpoint(ip("::ffff:192.168.1.20"), 47400), net, answer(nullptr)),
            udp::endpoint(ip("192.168.1.20"), 47400));
  EXPECT_EQ(listen_addr(udp::endpoint(ip("10.0.0.1"), 5), net, answer(nullptr)),
            udp::endpoint(ip("10.0.0.1"), 5));
  // The default route's address, when it is no VPN's.
  EXPECT_EQ(listen_addr(any6, net, answer("172.20.0.1")), udp::endpoint(ip("172.20.0.1"), 47400));
  // An address the listing lacks is answered as probed.
  EXPECT_EQ(listen_addr(any6, net, answer("192.168.99.1")),
            udp::endpoint(ip("192.168.99.1"), 47400));
  // Through a VPN: the best address that is not a VPN's nor virtual.
  EXPECT_EQ(listen_addr(any6, net, answer("10.8.0.2")), udp::endpoint(ip("192.168.1.20"), 47400));
  // No network at all: the bound address itself.
  EXPECT_EQ(listen_addr(any6, NetState{}, answer(nullptr)), any6);
  // Only VPN and unusable addresses: the probe's answer.
  const NetState vpn_only =
      net_state_from({itf("wg0", {"10.8.0.2/24"}), itf("lo", {"127.0.0.1/8"})});
  EXPECT_EQ(listen_addr(any6, vpn_only, answer("10.8.0.2")), udp::endpoint(ip("10.8.0.2"), 47400));
  // The v4 probe first, then the v6 one.
  std::vector<udp::endpoint> asked;
  auto v6_only = [&](const udp::endpoint& e) -> std::optional<asio::ip::address> {
    asked.push_back(e);
    if (e.address().is_v4()) return std::nullopt;
    return ip("2001:db8:5::7");
  };
  EXPECT_EQ(listen_addr(any6, net, v6_only), udp::endpoint(ip("2001:db8:5::7"), 47400));
  EXPECT_EQ(asked, (std::vector<udp::endpoint>{udp::endpoint(ip("192.0.2.1"), 9),
                                               udp::endpoint(ip("2001:db8::1"), 9)}));
}

}  // namespace
}  // namespace kr_link::net::route
