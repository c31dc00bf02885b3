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
  const IpAddress v4_loop{false, {127, 0, 0, 1}};
  auto a = std::find_if(lo->addresses.begin(), lo->addresses.end(),
                        [&](const auto& x) { return x.ip == v4_loop; });
  ASSERT_NE(a, lo->addresses.end());
  EXPECT_EQ(a->prefix_length, 8);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const auto& x, const auto& y) { return x.index < y.index; }));
}

}  // namespace
}  // namespace kr_sys
