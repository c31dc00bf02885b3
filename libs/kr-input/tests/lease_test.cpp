#include "kr_input/lease.hpp"

#include <gtest/gtest.h>

#include "core_fixture.hpp"

namespace kr_input {
namespace {

using kr_core::gate::GatePosition;
using kr_core::gate::Generation;
using testing::Core;

TEST(Lease, ChecksTheGateAndBringsInputHomeWhenALeaseRunsOut) {
  struct Case {
    const char* name;
    bool route;                     // a route stands (Remote) from time 0
    std::uint64_t engine_renew_at;  // 0: never
    std::uint64_t answers_at;       // 0: never
    std::uint64_t now;
    RouteState state;
    std::optional<bool> engine_stopped;  // LeaseExpired offered, with this flag
  };
  const Case cases[] = {
      {"no route", false, 0, 0, 5000, RouteState::Local, std::nullopt},
      {"both leases hold", true, 1000, 1000, 2499, RouteState::Remote, std::nullopt},
      {"the engine stopped while the answers are due", true, 0, 1000, 1500, RouteState::Local,
       true},
      {"the answers stopped", true, 1000, 0, 1500, RouteState::Local, false},
      {"both stopped", true, 0, 0, 1500, RouteState::Local, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core;
    std::uint64_t g = 0;
    if (c.route) {
      g = core.remote(0);
      if (c.engine_renew_at) core.gate->renew(Generation{g}, c.engine_renew_at);
      if (c.answers_at) core.gate->renew_answers(Generation{g}, c.answers_at);
    }
    const LeaseView v = core.lease.check(c.now);
    EXPECT_EQ(v.state, c.state);
    auto events = core.drain();
    if (c.engine_stopped) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], CaptureEvent{LeaseExpired{*c.engine_stopped}});
      EXPECT_EQ(v.generation, g + 1);
      EXPECT_TRUE(v.came_home);
      EXPECT_EQ(v.came_home_at, c.now);
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(v.generation, g);
      EXPECT_FALSE(v.came_home);
    }
  }
}

TEST(Lease, AFullQueueBringsTheRouteHomeOnce) {
  Core core(1);
  const std::uint64_t g = core.remote(0);
  EXPECT_TRUE(core.lease.offer_captured(EarlyKey{}, 10));
  EXPECT_FALSE(core.lease.offer_captured(HomeConfirmed{}, 11));
  EXPECT_EQ(core.lease.dropped(), 1u);
  auto s = core.gate->load();
  EXPECT_EQ(s.kind, GatePosition::Local);
  EXPECT_TRUE(s.guard);
  EXPECT_EQ(s.generation.value, g + 1);
  EXPECT_EQ(core.gate->came_home_at(), 11u);

  // A second failure counts but does not move the generation again.
  EXPECT_FALSE(core.lease.offer_captured(HomeConfirmed{}, 12));
  EXPECT_EQ(core.lease.dropped(), 2u);
  EXPECT_EQ(core.gate->load().generation.value, g + 1);

  // Events that are only dropped leave the gate alone.
  Core other(1);
  const std::uint64_t g2 = other.remote(0);
  EXPECT_TRUE(other.lease.offer(ShakeEvent{1}));
  EXPECT_FALSE(other.lease.offer(EdgePushEvent{1, 2, 3, 4}));
  EXPECT_EQ(other.lease.dropped(), 0u);
  EXPECT_EQ(other.gate->load().kind, GatePosition::Remote);
  EXPECT_EQ(other.gate->load().generation.value, g2);
}

TEST(Lease, ALapseThatDoesNotFitTheQueueStillComesHome) {
  Core core(1);
  core.remote(0);
  ASSERT_TRUE(core.sink->offer(EarlyKey{}));  // fills the queue
  const LeaseView v = core.lease.check(5000);
  EXPECT_EQ(v.state, RouteState::Local);
  EXPECT_EQ(core.lease.dropped(), 1u);
  EXPECT_EQ(core.gate->load().generation.value, 2u);
}

}  // namespace
}  // namespace kr_input
