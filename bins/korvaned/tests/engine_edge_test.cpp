#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include <algorithm>

#include "edge_crossing.hpp"
#include "engine/edge/edge_spans.hpp"
#include "engine/edge/push_out.hpp"
#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine {
namespace {

using kr_rt::log::Level;
using testing::GateBench;
using testing::LogLines;
namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

layout::Display display(std::uint32_t id, std::string name = "") {
  layout::Display d;
  d.id = id;
  d.name = std::move(name);
  d.rect = {0, 0, 1920, 1080};
  return d;
}

// This computer "study" with the host "desk" touching its right side.
struct EdgeBench : GateBench {
  LogLines logs;
  explicit EdgeBench(std::vector<std::string> features = {"input.edge.v1"},
                     const Adjust& adjust = {})
      : GateBench(std::move(features), [adjust](EngineParts& parts, kr_store::Grants& grants) {
          parts.own_name = "study";
          parts.settings.layout.seats[*kr_core::id::SeatName::parse("study")] = {0, 0};
          parts.settings.layout.seats[*kr_core::id::SeatName::parse("desk")] = {5080, 0};
          if (adjust) adjust(parts, grants);
        }) {
    own_displays("");
    from_host(msg::Displays{layout::Screens{false, {display(1)}}});
  }
  void own_displays(std::string name) {
    engine->on_worker_event(
        worker::DisplayList{worker::DisplayList::Displays{{display(3, std::move(name))}, false}});
  }
  kr_api::Status status() { return engine->status(); }
  std::vector<capture::WatchEdges> watches() const {
    return capture->requests_of<capture::WatchEdges>();
  }
  // Index of the first sent message of kind T, or the count of sent messages.
  template <class T>
  std::size_t first_sent() const {
    for (std::size_t i = 0; i < link->sent.size(); ++i) {
      if (link->sent[i].message.as<T>()) return i;
    }
    return link->sent.size();
  }
};

TEST(EngineHomeWatch, WithdrawnWhileInputIsAwayAndComposedAgainAtHome) {
  EdgeBench b;
  b.advance(1);
  ASSERT_EQ(b.watches().size(), 1U);
  EXPECT_EQ(b.watches()[0].watch.watch_id, 1U);
  EXPECT_TRUE(b.status().edge.watching);

  // Input away and back: the watch is withdrawn, then composed again at home.
  b.route_by_chord();
  b.advance(1);
  EXPECT_EQ(b.capture->requests_of<capture::StopEdges>().size(), 1U);
  EXPECT_FALSE(b.status().edge.watching);
  b.engine->feed_gate(kr_core::gate::event::Home{});
  b.from_host(msg::Released{b.last_epoch()});
  b.advance(1);
  b.advance(1);
  ASSERT_TRUE(b.engine->gate_home());
  EXPECT_TRUE(b.status().edge.watching);
  ASSERT_EQ(b.watches().size(), 2U);
  EXPECT_EQ(b.watches().back().watch.watch_id, 2U);
  // Input came home by a move, not across an edge: the pointer was not put back.
  EXPECT_EQ(b.watches().back().watch.mark, 1U);
}

TEST(EngineDisplaysTold, ComputersThatCrossAtEdgesHearThisComputersDisplays) {
  EdgeBench b;
  // Desk came up before the list was read: it hears the list once it is known.
  ASSERT_EQ(b.link->sent_of<msg::Displays>().size(), 1U);
  for (const auto& sent : b.link->sent) {
    if (sent.message.as<msg::Displays>()) {
      EXPECT_EQ(sent.to, b.host);
    }
  }
  EXPECT_EQ(b.link->sent_of<msg::Displays>()[0].screens, (layout::Screens{false, {display(3)}}));
  // The same list again tells nothing; a changed one is told.
  b.own_displays("");
  EXPECT_EQ(b.link->sent_of<msg::Displays>().size(), 1U);
  b.own_displays("DP-1");
  ASSERT_EQ(b.link->sent_of<msg::Displays>().size(), 2U);
  EXPECT_EQ(b.link->sent_of<msg::Displays>()[1].screens.displays[0].name, "DP-1");
  // A new connection is told at once.
  msg::Hello hello;
  hello.seat_name = "desk";
  hello.features = {"input.edge.v1"};
  b.link_event(kr_link::event::Up{
      hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), b.host});
  EXPECT_EQ(b.link->sent_of<msg::Displays>().size(), 3U);

  // A computer that does not cross at edges is never told.
  EdgeBench plain(std::vector<std::string>{});
  plain.own_displays("DP-1");
  EXPECT_TRUE(plain.link->sent_of<msg::Displays>().empty());
}

TEST(EngineEdgePush, APushMovesInputWithTheEdgeRouteBeforeActivate) {
  EdgeBench b;
  b.advance(1);
  ASSERT_EQ(b.watches().size(), 1U);
  // A push of an older watch does nothing.
  b.engine->on_capture(kr_input::EdgePushEvent{7, 540, 0, 0});
  b.deliver();
  EXPECT_TRUE(b.link->sent_of<msg::Prepare>().empty());

  b.engine->on_capture(kr_input::EdgePushEvent{1, 540, 0, 0});
  EXPECT_TRUE(
      b.logs.has(Level::info, "the pointer was pushed past this computer's edge into desk"));
  b.deliver();
  ASSERT_EQ(b.link->sent_of<msg::Prepare>().size(), 1U);
  const std::uint64_t epoch = b.last_epoch();
  b.from_host(msg::Ready{epoch});
  b.deliver();
  ASSERT_EQ(b.link->sent_of<msg::Activate>().size(), 1U);
  ASSERT_EQ(b.link->sent_of<msg::EdgeRoute>().size(), 1U);
  EXPECT_LT(b.first_sent<msg::EdgeRoute>(), b.first_sent<msg::Activate>());

  const auto route = b.link->sent_of<msg::EdgeRoute>()[0];
  EXPECT_EQ(route.epoch, epoch);
  // Pixel 540 of 1080, at its middle: (2 × 540 + 1) × 65,536 / 2,160.
  EXPECT_EQ(route.entry, (msg::EdgePoint{1, layout::Side::left, 32798}));
  ASSERT_FALSE(route.exits.empty());
  std::uint32_t lowest = 65536, highest = 0;
  for (const auto& e : route.exits) {
    EXPECT_EQ(e.display, 1U);
    EXPECT_EQ(e.side, layout::Side::left);
    lowest = std::min(lowest, e.from);
    highest = std::max(highest, e.to);
  }
  EXPECT_EQ(lowest, 0U);
  EXPECT_EQ(highest, 65536U);
  EXPECT_TRUE(route.hidden.empty());

  // Input left: the watch is withdrawn.
  b.advance(1);
  EXPECT_EQ(b.capture->requests_of<capture::StopEdges>().size(), 1U);
}

TEST(EngineEdgePush, ASeatWithoutEdgeCrossingIsNotMovedTo) {
  EdgeBench b(std::vector<std::string>{});
  b.advance(1);
  ASSERT_EQ(b.watches().size(), 1U);
  b.engine->on_capture(kr_input::EdgePushEvent{1, 540, 0, 0});
  b.deliver();
  EXPECT_TRUE(b.link->sent_of<msg::Prepare>().empty());
}

TEST(EdgeFractions, EntryAndSpanFractions) {
  struct Case {
    std::int64_t offset, length;
    std::uint16_t fraction;
  };
  for (const Case& c : std::vector<Case>{{0, 1080, 30},
                                         {540, 1080, 32798},
                                         {1079, 1080, 65505},
                                         {-5, 1080, 30},
                                         {5000, 1080, 65505},
                                         {0, 0, 32768},
                                         {0, 1, 32768}}) {
    EXPECT_EQ(edge::along_fraction(c.offset, c.length), c.fraction)
        << c.offset << " of " << c.length;
  }
  struct Span {
    std::int64_t position, start, length;
    std::uint32_t fraction;
  };
  for (const Span& c : std::vector<Span>{{100, 100, 1080, 0},
                                         {1180, 100, 1080, 65536},
                                         {640, 100, 1080, 32768},
                                         {50, 100, 1080, 0},
                                         {5000, 100, 1080, 65536},
                                         {7, 7, 0, 0}}) {
    EXPECT_EQ(span_fraction(c.position, c.start, c.length), c.fraction) << c.position;
  }
}

// This computer with two displays side by side, the host's keyboard and mouse coming here.
struct TargetBench : GateBench {
  LogLines logs;
  TargetBench() : GateBench({"input.edge.v1"}) {
    layout::Display left = display(1);
    layout::Display right = display(2);
    right.rect.x = 1920;
    engine->on_worker_event(
        worker::DisplayList{worker::DisplayList::Displays{{left, right}, false}});
  }
  void prepare(std::uint64_t epoch) {
    msg::Prepare p;
    p.epoch = epoch;
    from_host(p);
  }
  static msg::EdgeRoute route(std::uint64_t epoch) { return testing::right_edge_route(epoch); }
  // Where the injector put the pointer, in order.
  std::vector<std::pair<std::int32_t, std::int32_t>> places() const {
    return testing::places_of(*injector);
  }
};

TEST(EngineCrossingHere, TheArrivingPointerIsPutTwoPixelsInside) {
  TargetBench b;
  b.prepare(5);
  ASSERT_EQ(b.engine->guest_route().state, guest::RouteState::Waiting);
  b.from_host(TargetBench::route(5));
  EXPECT_TRUE(b.places().empty());
  b.from_host(msg::Activate{5, false, false});
  EXPECT_EQ(b.places(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3837, 540}}));
  EXPECT_TRUE(b.logs.has(Level::info, "the other computer's pointer came in at 3837,540"));
  // Later steps and a second refresh place it no more.
  b.advance(1);
  b.from_host(msg::Displays{layout::Screens{false, {display(1)}}});
  EXPECT_EQ(b.places(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3837, 540}}));
  EXPECT_EQ(b.logs.count(Level::info, "the other computer's pointer came in at 3837,540"), 1);

  // The route ends without the pointer leaving at an edge: one summary line.
  b.from_host(msg::Abort{5, msg::AbortReason::Cancelled});
  b.advance(1);
  EXPECT_TRUE(b.logs.has(Level::info,
                         "desk's pointer left this computer by another way than its edges: never "
                         "moved; the ways out were right edge 0..1080 (ordinary push); 0 moves"));
}

TEST(EngineCrossingHere, APushOutThroughAnExitTellsTheOtherComputer) {
  TargetBench b;
  b.prepare(5);
  b.from_host(TargetBench::route(5));
  b.from_host(msg::Activate{5, false, false});
  ASSERT_TRUE(b.logs.has(Level::info, "the other computer's pointer came in at 3837,540"));
  // The pointer stands on the right edge; after the quiet time it is pushed on past it.
  b.injector->pointer = PointerAt{3839, 540};
  b.clock->advance(400);
  for (std::uint32_t seq = 1; seq <= 8 && b.link->sent_of<msg::EdgeOut>().empty(); ++seq) {
    b.clock->advance(10);
    kr_link::PointerDatagram p;
    p.route_stamp = 5;
    p.count = seq;
    p.x = static_cast<std::int32_t>(30 * seq);
    b.link_event(kr_link::event::Datagram{b.host, p, std::chrono::steady_clock::now()});
  }
  const auto outs = b.link->sent_of<msg::EdgeOut>();
  ASSERT_EQ(outs.size(), 1U);
  EXPECT_EQ(outs[0].epoch, 5U);
  EXPECT_EQ(outs[0].at, (msg::EdgePoint{2, layout::Side::right, 32798}));
  // Having left by its edge, the route's end writes no summary.
  b.from_host(msg::Abort{5, msg::AbortReason::Cancelled});
  b.advance(1);
  EXPECT_FALSE(b.logs.has(Level::info, "desk's pointer left this computer by another way"));
}

TEST(EngineCrossingHere, RoutesThatSetUpNoWatch) {
  {
    TargetBench b;
    b.from_host(TargetBench::route(5));
    EXPECT_TRUE(
        b.logs.has(Level::info, "desk said where its pointer enters, for no route here; ignored"));
    b.prepare(5);
    b.from_host(msg::Activate{5, false, false});
    EXPECT_TRUE(b.places().empty());
  }
  {
    TargetBench b;
    b.prepare(5);
    auto r = TargetBench::route(5);
    r.hidden = {2};
    b.from_host(r);
    EXPECT_TRUE(b.logs.has(Level::info,
                           "desk's pointer would enter a display this computer does not show"));
    b.from_host(msg::Activate{5, false, false});
    EXPECT_TRUE(b.places().empty());
  }
  {
    TargetBench b;
    b.injector->place_error = "the X server did not let korvane put the pointer where it crossed";
    b.prepare(5);
    b.from_host(TargetBench::route(5));
    b.from_host(msg::Activate{5, false, false});
    EXPECT_TRUE(b.logs.has(Level::warn,
                           "the pointer could not be put where it crossed: the X server did not "
                           "let korvane put the pointer where it crossed"));
    // The watch is gone: the route's end writes no summary of it.
    b.from_host(msg::Abort{5, msg::AbortReason::Cancelled});
    b.advance(1);
    EXPECT_FALSE(b.logs.has(Level::info, "desk's pointer left this computer by another way"));
  }
}

TEST(EngineEdgeOut, BackHomeWithThePointerPutBackOrIgnored) {
  EdgeBench b;
  b.advance(1);
  b.engine->on_capture(kr_input::EdgePushEvent{1, 540, 0, 0});
  b.deliver();
  const std::uint64_t epoch = b.last_epoch();
  b.from_host(msg::Ready{epoch});
  b.deliver();
  b.from_host(msg::Active{epoch});
  b.advance(1);  // input is away: the home watch is withdrawn
  ASSERT_EQ(b.capture->requests_of<capture::StopEdges>().size(), 1U);

  b.from_host(msg::EdgeOut{epoch + 1, msg::EdgePoint{1, layout::Side::left, 100}});
  EXPECT_TRUE(
      b.logs.has(Level::info, "desk said the pointer left it at an edge, for another route"));
  b.from_host(msg::EdgeOut{epoch, msg::EdgePoint{9, layout::Side::left, 100}});
  EXPECT_TRUE(b.logs.has(Level::info,
                         "desk said the pointer left it at an edge where it has no exit; ignored"));
  EXPECT_TRUE(b.link->sent_of<msg::Release>().empty());

  b.from_host(msg::EdgeOut{epoch, msg::EdgePoint{1, layout::Side::left, 32768}});
  EXPECT_TRUE(b.logs.has(Level::info, "the pointer was pushed back across desk's edge"));
  ASSERT_EQ(b.link->sent_of<msg::Release>().size(), 1U);
  b.from_host(msg::Released{epoch});
  const auto put = b.capture->requests_of<capture::PutBack>();
  ASSERT_EQ(put.size(), 1U);
  EXPECT_EQ(put[0].x, 1917);
  EXPECT_EQ(put[0].y, 540);
  // A pointer put back where it crossed needs no ring to be found.
  EXPECT_GT(b.engine->next_deadline(b.clock->now_ms()), b.clock->now_ms());
  // The next home watch is quiet at first and remembers the side it came back by.
  b.advance(1);
  const auto last = b.watches().back().watch;
  EXPECT_EQ(last.kind, kr_input::EdgeWatchRecord::Kind::WatchQuiet);
  EXPECT_EQ(last.remembered_side, static_cast<std::uint8_t>(layout::Side::right));
  EXPECT_EQ(last.mark, 0U);
}

}  // namespace
}  // namespace korvaned::engine
