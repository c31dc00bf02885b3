#include "kr_sys/net_interfaces.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kr_sys {
namespace {

TEST(NetInterfaces, ListsTheLoopbackInterface) {
  std::vector<NetInterface> all;
  ASSERT_FALSE(list_net_interfaces(all));
  auto lo = std::find_if(all.begin(), all.end(), [](const auto& i) { return i.loopback; });
  ASSERT_NE(lo, all.end());
  EXPECT_EQ(lo->name, "lo");
  EXPECT_GT(lo->index, 0u);
  EXPECT_FALSE(lo->point_to_point);
  EXPECT_FALSE(is_point_to_point_or_tunnel(*lo));
  EXPECT_EQ(lo->link_type, 772);  // ARPHRD_LOOPBACK
  // The loopback interface reports no carrier state: the kernel says "unknown".
  EXPECT_EQ(lo->oper_state, OperState::unknown);
  const IpAddress v4_loop{false, {127, 0, 0, 1}};
  auto a = std::find_if(lo->addresses.begin(), lo->addresses.end(),
                        [&](const auto& x) { return x.ip == v4_loop; });
  ASSERT_NE(a, lo->addresses.end());
  EXPECT_EQ(a->prefix_length, 8);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const auto& x, const auto& y) { return x.index < y.index; }));
}

TEST(NetInterfaces, ReadsOperationalStatesAndTunnelTypes) {
  struct Case {
    const char* word;
    OperState state;
  };
  for (const auto& c :
       {Case{"up", OperState::up}, Case{"down", OperState::down},
        Case{"dormant", OperState::dormant}, Case{"lowerlayerdown", OperState::lower_layer_down},
        Case{"notpresent", OperState::not_present}, Case{"testing", OperState::testing},
        Case{"unknown", OperState::unknown}, Case{"sideways", OperState::unknown},
        Case{"", OperState::unknown}}) {
    EXPECT_EQ(oper_state_from_text(c.word), c.state) << c.word;
  }
  NetInterface itf;
  itf.link_type = 1;  // Ethernet
  EXPECT_FALSE(is_point_to_point_or_tunnel(itf));
  itf.point_to_point = true;
  EXPECT_TRUE(is_point_to_point_or_tunnel(itf));
  itf.point_to_point = false;
  for (std::uint16_t t : {kLinkTypePpp, kLinkTypeTunnel, kLinkTypeTunnel6, kLinkTypeSit,
                          kLinkTypeIpGre, kLinkTypeIp6Gre, kLinkTypeNone}) {
    itf.link_type = t;
    EXPECT_TRUE(is_point_to_point_or_tunnel(itf)) << t;
  }
}

}  // namespace
}  // namespace kr_sys
