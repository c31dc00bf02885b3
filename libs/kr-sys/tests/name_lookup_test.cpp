#include "kr_sys/name_lookup.hpp"

#include <gtest/gtest.h>

#include "kr_sys/route_probe.hpp"

namespace kr_sys {
namespace {

const IpAddress kLoop4{false, {127, 0, 0, 1}};
const IpAddress kLoop6{true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

TEST(NameLookup, LiteralsAndFailures) {
  auto v4 = resolve_host("127.0.0.1", 47400);
  ASSERT_TRUE(v4.ok()) << v4.error();
  EXPECT_EQ(*v4, (std::vector<ResolvedAddress>{{kLoop4, 47400, 0}}));
  auto v6 = resolve_host("::1", 9);
  ASSERT_TRUE(v6.ok()) << v6.error();
  EXPECT_EQ(*v6, (std::vector<ResolvedAddress>{{kLoop6, 9, 0}}));
  auto scoped = resolve_host("fe80::1%1", 9);
  ASSERT_TRUE(scoped.ok()) << scoped.error();
  EXPECT_EQ(scoped->at(0).scope_id, 1u);
  auto none = resolve_host("nowhere.invalid", 1);
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.error().empty());
}

TEST(RouteProbe, LoopbackTargetsAnswerLoopback) {
  EXPECT_EQ(probe_local_address(kLoop4, 9), kLoop4);
  EXPECT_EQ(probe_local_address(kLoop6, 9), kLoop6);
}

}  // namespace
}  // namespace kr_sys
