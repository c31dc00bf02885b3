// The ring around the pointer on the guest side: once when a route's input first arrives, and
// on a shake of the injected pointer.

#include <gtest/gtest.h>

#include "guest_fixture.hpp"

namespace korvaned::engine::guest::testing {
namespace {

TEST(GuestRing, ShowsOncePerRouteWhenItsInputFirstArrives) {
  GuestBench b;
  b.activate();
  EXPECT_TRUE(b.outlets.rings.empty()) << "nothing injected yet";
  b.key(true, kA, 1);
  b.key(false, kA, 2);
  EXPECT_EQ(b.outlets.rings, std::vector<bool>{true});
  // The same host's next route is a new arrival.
  b.feed(event::Peer{b.host, msg::Release{b.epoch}});
  b.epoch += 1;
  b.activate();
  b.key(true, kB, 1);
  EXPECT_EQ(b.outlets.rings, (std::vector<bool>{true, true}));
}

TEST(GuestRing, NoArrivalRingWithoutThePointer) {
  GuestBench b;
  event::Prepare p = b.prepare();
  p.pointer = p.pointer_granted = false;
  b.feed(p);
  b.feed(event::Peer{b.host, msg::Activate{b.epoch, true, false}});
  b.key(true, kA, 1);
  EXPECT_TRUE(b.outlets.rings.empty());
}

TEST(GuestRing, NoArrivalRingWhenThePointerCameInOverAnEdge) {
  GuestBench b;
  // An edge crossing of an earlier route does not count for this one.
  b.outlets.edge_route = std::pair{b.host, b.epoch};
  b.activate();
  b.key(true, kA, 1);
  EXPECT_TRUE(b.outlets.rings.empty());
  b.feed(event::Peer{b.host, msg::Release{b.epoch}});
  b.epoch += 1;
  b.activate();
  b.key(true, kB, 1);
  EXPECT_EQ(b.outlets.rings, std::vector<bool>{true});
}

TEST(GuestRing, AShakeOfTheInjectedPointerShowsTheRingForAShake) {
  GuestBench b;
  b.activate();
  b.key(true, kA, 1);
  b.key(false, kA, 2);
  ASSERT_EQ(b.outlets.rings, std::vector<bool>{true});
  const auto epoch = static_cast<std::uint32_t>(b.epoch);
  // Quick strokes of 200 units back and forth, 50 ms apart: a shake.
  std::int32_t x = 0;
  std::uint32_t seq = 3;
  for (int i = 0; i < 8; ++i) {
    x += (i % 2 == 0) ? 200 : -200;
    b.clock.advance(50);
    b.feed(event::PointerState{b.host, epoch, seq++, x, 0, 0, 0, 0});
  }
  EXPECT_EQ(b.outlets.rings, (std::vector<bool>{true, false}));
}

TEST(GuestRing, SlowMovesAreNoShake) {
  GuestBench b;
  b.activate();
  b.key(true, kA, 1);
  const auto epoch = static_cast<std::uint32_t>(b.epoch);
  std::int32_t x = 0;
  std::uint32_t seq = 3;
  for (int i = 0; i < 8; ++i) {
    x += (i % 2 == 0) ? 200 : -200;
    b.clock.advance(400);  // each stroke starts afresh after a pause
    b.feed(event::PointerState{b.host, epoch, seq++, x, 0, 0, 0, 0});
  }
  EXPECT_EQ(b.outlets.rings, std::vector<bool>{true});
}

}  // namespace
}  // namespace korvaned::engine::guest::testing
