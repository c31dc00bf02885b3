// Another computer's pointer crossing onto this one, the crossing part built alone with a
// recording context: the guest route and this computer's displays as each case sets them, a sim
// injector that places the pointer and a recording link.

#include <gtest/gtest.h>

#include "edge_crossing.hpp"
#include "engine/edge/guest_crossing.hpp"
#include "engine/ports/sim/sim_injector.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/test_seats.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_rt::log::Level;
namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

layout::Display crossing_display(std::uint32_t id, std::int32_t x) {
  layout::Display d;
  d.id = id;
  d.rect = {x, 0, 1920, 1080};
  return d;
}

// "lap" with two displays side by side; "desk"'s input waits to come here in route 5, its
// pointer entering on the right edge of the right display, the way back through that edge.
struct CrossingBench {
  RecordingContext ctx;
  SeatId host = seat(1);
  std::shared_ptr<sim::SimInjector> injector = std::make_shared<sim::SimInjector>();
  edge::GuestCrossing part{ctx, ctx, ctx, ctx.guest_view, ctx, injector};
  LogLines logs;

  CrossingBench() {
    ctx.pair(host, "desk");
    ctx.own_screens_view =
        layout::Screens{false, {crossing_display(1, 0), crossing_display(2, 1920)}};
    guest(guest::RouteState::Waiting, 5);
  }
  void guest(guest::RouteState state, std::uint64_t epoch) {
    auto& g = ctx.guest_view;
    g.state = state;
    g.seat = host;
    g.epoch = epoch;
    g.pointer_on = true;
  }
  static msg::EdgeRoute route(std::uint64_t epoch) { return right_edge_route(epoch); }
  std::vector<std::pair<std::int32_t, std::int32_t>> places() const { return places_of(*injector); }
  // The route active and its pointer placed.
  void arrive() {
    ASSERT_TRUE(part.on_peer_message(host, route(5)));
    guest(guest::RouteState::Active, 5);
    part.place();
    ASSERT_TRUE(part.watch() && part.watch()->placed);
  }
};

TEST(GuestCrossing, ThePointerIsPlacedOnceTwoPixelsInsideAndTheWatchSummedUpAtTheEnd) {
  CrossingBench b;
  EXPECT_FALSE(b.part.crossed_at_edge(b.host, 5));
  ASSERT_TRUE(b.part.on_peer_message(b.host, CrossingBench::route(5)));
  ASSERT_TRUE(b.part.watch());
  EXPECT_FALSE(b.part.watch()->placed);
  EXPECT_TRUE(b.part.crossed_at_edge(b.host, 5));
  EXPECT_FALSE(b.part.crossed_at_edge(b.host, 6));
  EXPECT_FALSE(b.part.crossed_at_edge(seat(2), 5));
  // Waiting still: a step places nothing.
  b.part.step(b.ctx.now_ms);
  EXPECT_TRUE(b.places().empty());

  b.guest(guest::RouteState::Active, 5);
  b.part.step(b.ctx.now_ms);
  ASSERT_TRUE(b.part.watch());
  EXPECT_TRUE(b.part.watch()->placed);
  EXPECT_EQ(b.part.watch()->arrived_at, b.ctx.now_ms);
  EXPECT_TRUE(b.logs.has(Level::info, "the other computer's pointer came in at 3837,540"));
  // Later steps, the route's activation told again and a refresh place it no more.
  b.part.step(b.ctx.now_ms + 1);
  b.part.place();
  b.part.refresh();
  EXPECT_EQ(b.places(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3837, 540}}));

  // The route ends without the pointer leaving at an edge: one summary line.
  b.guest(guest::RouteState::Vacant, 5);
  b.part.step(b.ctx.now_ms + 2);
  b.part.step(b.ctx.now_ms + 3);
  EXPECT_FALSE(b.part.watch());
  EXPECT_EQ(b.logs.count(Level::info,
                         "desk's pointer left this computer by another way than its edges: never "
                         "moved; the ways out were right edge 0..1080 (ordinary push); 0 moves "
                         "pushed at one, the longest push came to 0 of the 60 an ordinary push "
                         "takes; 0 pushes far enough were refused while a key or button was held "
                         "here, and 0 moves came in the quiet after it entered"),
            1);
}

TEST(GuestCrossing, APushOnPastTheExitTellsTheOtherComputerOnceAndNoSummaryFollows) {
  CrossingBench b;
  b.arrive();
  // The pointer stands on the right edge; after the quiet time it is pushed on past it.
  b.injector->pointer = PointerAt{3839, 540};
  b.ctx.now_ms += 400;
  for (std::int32_t i = 1; i <= 8 && b.ctx.recording->sent_of<msg::EdgeOut>().empty(); ++i) {
    b.ctx.now_ms += 10;
    b.part.pointer_moved(30, 0);
  }
  const auto outs = b.ctx.recording->sent_of<msg::EdgeOut>();
  ASSERT_EQ(outs.size(), 1U);
  EXPECT_EQ(outs[0].epoch, 5U);
  EXPECT_EQ(outs[0].at, (msg::EdgePoint{2, layout::Side::right, 32798}));
  EXPECT_TRUE(b.part.watch()->edge_out_sent);

  b.guest(guest::RouteState::Vacant, 5);
  b.part.step(b.ctx.now_ms);
  EXPECT_FALSE(b.part.watch());
  EXPECT_FALSE(b.logs.has(Level::info, "desk's pointer left this computer by another way"));
}

// A push out the link cannot send is logged and told again at the next push.
TEST(GuestCrossing, APushOutTheLinkRefusesIsLoggedAndNotCountedAsSent) {
  CrossingBench b;
  b.arrive();
  b.ctx.recording->refuse_sends = kr_link::LinkError::not_connected(b.host);
  b.injector->pointer = PointerAt{3839, 540};
  b.ctx.now_ms += 400;
  for (std::int32_t i = 1; i <= 8 && !b.logs.mentions(Level::warn, "could not be told"); ++i) {
    b.ctx.now_ms += 10;
    b.part.pointer_moved(30, 0);
  }
  EXPECT_TRUE(b.logs.has(Level::warn, "the push out at an edge could not be told to desk: " +
                                          kr_link::LinkError::not_connected(b.host).message()));
  EXPECT_FALSE(b.part.watch()->edge_out_sent);
  // Once the link takes it again, the next push is told within the spacing of a sent one.
  const std::uint64_t failed_at = b.ctx.now_ms;
  b.ctx.recording->refuse_sends.reset();
  for (std::int32_t i = 1; i <= 8 && b.ctx.recording->sent_of<msg::EdgeOut>().empty(); ++i) {
    b.ctx.now_ms += 10;
    b.part.pointer_moved(30, 0);
  }
  EXPECT_EQ(b.ctx.recording->sent_of<msg::EdgeOut>().size(), 1U);
  EXPECT_LT(b.ctx.now_ms, failed_at + 1000U);
}

TEST(GuestCrossing, PushesWhileAKeyWasJustTypedAreHeldBack) {
  CrossingBench b;
  b.arrive();
  b.injector->pointer = PointerAt{3839, 540};
  b.ctx.now_ms += 400;
  for (int i = 1; i <= 8; ++i) {
    b.ctx.now_ms += 10;
    // A key went down within the busy time before each move.
    b.ctx.guest_view.last_key_down = b.ctx.now_ms - 5;
    b.part.pointer_moved(30, 0);
  }
  EXPECT_TRUE(b.ctx.recording->sent_of<msg::EdgeOut>().empty());
}

TEST(GuestCrossing, RoutesThatSetUpNoWatch) {
  struct Case {
    const char* what;
    guest::RouteState state;
    std::uint64_t epoch;  // the guest route's; the edge route is for 5
    bool pointer_on;
    std::vector<std::uint32_t> hidden;
    const char* line;
  };
  const Case cases[] = {
      {"no route here",
       guest::RouteState::Vacant,
       5,
       true,
       {},
       "desk said where its pointer enters, for no route here; ignored"},
      {"another route",
       guest::RouteState::Waiting,
       6,
       true,
       {},
       "desk said where its pointer enters, for no route here; ignored"},
      {"the keyboard alone",
       guest::RouteState::Waiting,
       5,
       false,
       {},
       "desk said where its pointer enters, for no route here; ignored"},
      {"a hidden display",
       guest::RouteState::Waiting,
       5,
       true,
       {2},
       "desk's pointer would enter a display this computer does not show"},
  };
  for (const Case& c : cases) {
    CrossingBench b;
    b.guest(c.state, c.epoch);
    b.ctx.guest_view.pointer_on = c.pointer_on;
    auto r = CrossingBench::route(5);
    r.hidden = c.hidden;
    EXPECT_TRUE(b.part.on_peer_message(b.host, r)) << c.what;
    EXPECT_TRUE(b.logs.has(Level::info, c.line)) << c.what;
    EXPECT_FALSE(b.part.watch()) << c.what;
    b.guest(guest::RouteState::Active, 5);
    b.part.place();
    EXPECT_TRUE(b.places().empty()) << c.what;
  }
  // Other messages are not the part's.
  CrossingBench b;
  EXPECT_FALSE(b.part.on_peer_message(b.host, msg::Abort{5, msg::AbortReason::Cancelled}));
}

TEST(GuestCrossing, APointerThatCannotBePlacedEndsTheWatch) {
  CrossingBench b;
  b.injector->place_error = "the X server did not let korvane put the pointer where it crossed";
  ASSERT_TRUE(b.part.on_peer_message(b.host, CrossingBench::route(5)));
  b.guest(guest::RouteState::Active, 5);
  b.part.place();
  EXPECT_TRUE(b.logs.has(Level::warn,
                         "the pointer could not be put where it crossed: the X server did not let "
                         "korvane put the pointer where it crossed"));
  EXPECT_FALSE(b.part.watch());
  // The route ending writes no summary of a watch that is gone.
  b.guest(guest::RouteState::Vacant, 5);
  b.part.step(b.ctx.now_ms);
  EXPECT_FALSE(b.logs.has(Level::info, "desk's pointer left this computer by another way"));
}

TEST(GuestCrossing, DisplaysReadLateOpenTheWayBackOnRefresh) {
  CrossingBench b;
  b.ctx.own_screens_view.reset();
  ASSERT_TRUE(b.part.on_peer_message(b.host, CrossingBench::route(5)));
  EXPECT_TRUE(b.logs.has(Level::info,
                         "desk's pointer crossed at an edge, but this computer's displays are not "
                         "known: its way back opens once they are read"));
  EXPECT_FALSE(b.part.watch());
  b.guest(guest::RouteState::Active, 5);
  b.part.refresh();
  EXPECT_FALSE(b.part.watch());
  // The displays are read: the watch is set up and the pointer placed at once.
  b.ctx.own_screens_view =
      layout::Screens{false, {crossing_display(1, 0), crossing_display(2, 1920)}};
  b.part.refresh();
  ASSERT_TRUE(b.part.watch());
  EXPECT_TRUE(b.part.watch()->placed);
  EXPECT_EQ(b.places(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3837, 540}}));
}

}  // namespace
}  // namespace korvaned::engine::testing
