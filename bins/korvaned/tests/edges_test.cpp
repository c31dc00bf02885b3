// Edges and layout on this computer's side, built alone: the display lists paired computers
// tell, the layout built from them, the home watch the capture side gets and the hold-off of a
// seat whose edge led nowhere.

#include <gtest/gtest.h>

#include "engine/edge/edge_part.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/ports/sim/sim_capture.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/test_seats.hpp"
#include "recording_context.hpp"
#include "still_monitor.hpp"

namespace korvaned::engine::edge {
namespace {

using kr_rt::log::Level;
using testing::LogLines;
using testing::RecordingContext;
using testing::seat;
using testing::StillMonitor;
namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

layout::Display display(std::uint32_t id, std::int32_t x = 0, bool builtin = false) {
  layout::Display d;
  d.id = id;
  d.rect = {x, 0, 1920, 1080};
  d.builtin = builtin;
  return d;
}

msg::Displays displays(std::vector<layout::Display> list, bool physical = false) {
  return msg::Displays{layout::Screens{physical, std::move(list)}};
}

// This computer "study"; "desk" is paired and connected, crossing at edges. `placed`: the two
// stand side by side, desk touching study's right side.
struct EdgesBench {
  SeatId host = seat(1);
  RecordingContext ctx;
  StillMonitor monitor;
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::shared_ptr<sim::SimCapture> capture = std::make_shared<sim::SimCapture>(workers.first);
  std::unique_ptr<Edges> edges;
  LogLines logs;

  explicit EdgesBench(bool placed = true, std::optional<SharedMonitor> shared = std::nullopt) {
    ctx.name = "study";
    ctx.pair(host, "desk");
    ctx.connect(host, {"input.edge.v1"});
    monitor.monitor = std::move(shared);
    if (placed) {
      ctx.settings_view.layout.seats[*kr_core::id::SeatName::parse("study")] = {0, 0};
      ctx.settings_view.layout.seats[*kr_core::id::SeatName::parse("desk")] = {5080, 0};
    }
    edges = std::make_unique<Edges>(ctx, ctx, ctx, ctx, ctx, ctx, ctx.problems, ctx.guest_view, ctx,
                                    monitor, capture);
  }
  void own_displays(std::vector<layout::Display> list) {
    WorkerEvent event = worker::DisplayList{worker::DisplayList::Displays{std::move(list), false}};
    EXPECT_TRUE(edges->on_worker_event(event));
  }
  bool from(const SeatId& sender, msg::ControlMessage m) {
    return edges->on_peer_message(sender, m);
  }
  std::vector<capture::WatchEdges> watches() const {
    return capture->requests_of<capture::WatchEdges>();
  }
};

TEST(EdgesDisplays, StoredWhenChangedOnlyAndOnlyFromPairedComputers) {
  EdgesBench b;
  EXPECT_TRUE(b.from(b.host, displays({display(1, 0)})));
  ASSERT_EQ(b.edges->peer_displays().count(b.host), 1U);
  EXPECT_EQ(b.edges->peer_displays().at(b.host), displays({display(1, 0)}).screens);

  // The same list with only `physical` changed is stored again.
  b.from(b.host, displays({display(1, 0)}, true));
  EXPECT_TRUE(b.edges->peer_displays().at(b.host).physical);

  // A display that moved is stored.
  b.from(b.host, displays({display(1, 1920)}, true));
  EXPECT_EQ(b.edges->peer_displays().at(b.host).displays[0].rect.x, 1920);

  // A computer that is not paired is not listened to.
  EXPECT_TRUE(b.from(seat(4), displays({display(1, 0)})));
  EXPECT_EQ(b.edges->peer_displays().count(seat(4)), 0U);

  // Other messages are left to the rest of the engine.
  EXPECT_FALSE(b.from(b.host, msg::Released{1}));
}

TEST(EdgesDisplays, AnUnmarkedListOfASeatTheMonitorKnows) {
  struct Case {
    std::string what;
    std::vector<layout::Display> list;
    std::optional<Level> level;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"one external display",
       {display(1, 0, true), display(2, 1920)},
       Level::info,
       "desk marks none of its displays as the shared monitor; the monitor setup here has an "
       "input for it, so its display 2 is taken as the shared monitor"},
      {"two external displays",
       {display(1, 0), display(2, 1920)},
       Level::warn,
       "desk marks none of its displays as the shared monitor; the monitor setup here has an "
       "input for it, and more than one of its displays may be that monitor, so no edge leads "
       "into it"},
      {"only built-in displays", {display(1, 0, true)}, std::nullopt, "desk marks none"},
  };
  for (const auto& c : cases) {
    kr_ddc::config::MonitorConfig config;
    config.key = "XYZ:0001:";
    config.label = "Panel";
    config.peers.push_back({"DESK", 15, true});
    EdgesBench b(false, SharedMonitor{config, {}, false, {}});
    b.from(b.host, displays(c.list));
    if (c.level) {
      EXPECT_EQ(b.logs.count(*c.level, c.line), 1) << c.what;
    } else {
      EXPECT_FALSE(b.logs.has(Level::info, c.line)) << c.what;
      EXPECT_FALSE(b.logs.has(Level::warn, c.line)) << c.what;
    }
  }
}

TEST(EdgesLayout, BuiltFromSettingsOwnDisplaysAndWhatPeersSent) {
  EdgesBench b;
  EXPECT_TRUE(b.edges->build_layout().seats.empty());

  b.own_displays({display(3, 0)});
  b.from(b.host, displays({display(1, 0)}));
  const auto built = b.edges->build_layout();
  EXPECT_EQ(built.seats, (std::vector<SeatRef>{SeatRef::this_computer(), SeatRef::peer(b.host)}));
}

TEST(EdgesHomeWatch, SentOnChangeWithTheSerialAndWithdrawnWhenPaused) {
  EdgesBench b;
  b.own_displays({display(3)});
  b.from(b.host, displays({display(1)}));
  b.edges->home_watch_step();
  ASSERT_EQ(b.watches().size(), 1U);
  const auto first = b.watches()[0].watch;
  EXPECT_EQ(first.watch_id, 1U);
  EXPECT_EQ(first.push_px, 60U);
  ASSERT_FALSE(first.portals.empty());
  for (const auto& p : first.portals) {
    EXPECT_EQ(p.side, static_cast<std::uint8_t>(layout::Side::right));
  }

  // Unchanged, and changed in geometry alone: nothing is sent.
  b.edges->home_watch_step();
  layout::Display named = display(3);
  named.name = "DP-1";
  b.own_displays({named});
  b.edges->home_watch_step();
  EXPECT_EQ(b.watches().size(), 1U);
  EXPECT_EQ(b.edges->home_watch_serial(), 1U);

  // A push distance of 5 goes out as 10, with the serial one higher.
  b.ctx.settings_view.layout.push_px = 5;
  b.edges->layout_moved();
  b.edges->home_watch_step();
  ASSERT_EQ(b.watches().size(), 2U);
  EXPECT_EQ(b.watches()[1].watch.watch_id, 2U);
  EXPECT_EQ(b.watches()[1].watch.push_px, 10U);
  EXPECT_EQ(b.edges->home_watch_serial(), 2U);

  // Paused edges withdraw the watch once.
  b.ctx.settings_view.layout.pause = true;
  b.edges->home_watch_step();
  b.edges->home_watch_step();
  EXPECT_EQ(b.capture->requests_of<capture::StopEdges>().size(), 1U);
  EXPECT_FALSE(b.edges->home_watch());
}

TEST(EdgesHomeWatch, ComposedAgainOnlyWhenWhatTheLayoutReadsChanged) {
  EdgesBench b;
  b.own_displays({display(3)});
  b.from(b.host, displays({display(1)}));
  b.edges->home_watch_step();
  ASSERT_EQ(b.watches().size(), 1U);
  const std::uint64_t composed = b.edges->home_watch_compositions();
  ASSERT_EQ(composed, 1U);
  // Steps with nothing changed leave the watch as it is, without building the layout.
  for (int i = 0; i < 20; ++i) b.edges->home_watch_step();
  EXPECT_EQ(b.edges->home_watch_compositions(), composed);
  EXPECT_EQ(b.watches().size(), 1U);
  // The same display list told again changes nothing either.
  b.from(b.host, displays({display(1)}));
  b.edges->home_watch_step();
  EXPECT_EQ(b.edges->home_watch_compositions(), composed);

  // A taller display here: the watch follows the new list at the next step.
  layout::Display taller = display(3);
  taller.rect = {0, 0, 1920, 1440};
  b.own_displays({taller});
  b.edges->home_watch_step();
  EXPECT_EQ(b.edges->home_watch_compositions(), composed + 1);
  ASSERT_EQ(b.watches().size(), 2U);
  const auto sent = b.watches()[1].watch;
  EXPECT_EQ(sent.watch_id, 2U);
  ASSERT_FALSE(sent.portals.empty());
  for (const auto& p : sent.portals) {
    EXPECT_EQ(p.width, 1920);
    EXPECT_EQ(p.height, 1440);
  }
  // A new list from the other computer is read too: its taller display widens the span.
  layout::Display tall = display(1);
  tall.rect = {0, 0, 1920, 1440};
  b.from(b.host, displays({tall}));
  b.edges->home_watch_step();
  EXPECT_EQ(b.edges->home_watch_compositions(), composed + 2);
  EXPECT_EQ(b.watches().size(), 3U);
  b.edges->home_watch_step();
  EXPECT_EQ(b.edges->home_watch_compositions(), composed + 2);
}

TEST(EdgesHomeWatch, NoExitsNoWatch) {
  EdgesBench b;
  b.ctx.settings_view.layout.seats[*kr_core::id::SeatName::parse("desk")] = {900000, 0};
  b.own_displays({display(3)});
  b.from(b.host, displays({display(1)}));
  b.edges->home_watch_step();
  EXPECT_TRUE(b.watches().empty());
  EXPECT_FALSE(b.edges->home_watch());
}

TEST(EdgesPush, ARefusedMonitorEdgeHoldsThatSeatOffTenSeconds) {
  using Peers = decltype(kr_ddc::config::MonitorConfig{}.peers);
  struct Case {
    Peers peers;
    Level level;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {{},
       Level::info,
       "the pointer was pushed toward desk, which shows only on the shared monitor, and desk has "
       "no input on the monitor (Settings, Monitor): nothing moves"},
      // The desk's input is this computer's own: the setup is wrong.
      {{{"Desk", 15, true}},
       Level::warn,
       "nothing moved at the edge to desk: the monitor config puts desk on input 15, the input "
       "of this computer: correct one of them in Settings, Monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    kr_ddc::config::MonitorConfig config;
    config.key = "XYZ:0001:";
    config.own_input = 15;
    config.peers = c.peers;
    EdgesBench b(true, SharedMonitor{config, {}, false, {}});
    const msg::EdgePoint point{1, layout::Side::left, 100};
    b.edges->cross_portal(b.host, point, true);
    EXPECT_TRUE(b.logs.has(c.level, c.sentence));
    EXPECT_EQ(b.edges->edge_hold_off().at(b.host), b.ctx.now_ms + 10000);
    EXPECT_TRUE(b.ctx.moves_started.empty());

    // Within the ten seconds even a plain edge leads nowhere; after them it moves.
    b.ctx.now_ms += 9999;
    b.edges->cross_portal(b.host, point, false);
    EXPECT_TRUE(b.ctx.moves_started.empty());
    b.ctx.now_ms += 1;
    b.edges->cross_portal(b.host, point, false);
    ASSERT_EQ(b.ctx.moves_started.size(), 1U);
    EXPECT_EQ(b.ctx.moves_started[0].seat, b.host);
    EXPECT_TRUE(b.ctx.moves_started[0].mouse);
  }
}

TEST(EdgesPush, AMoveThatFailedHoldsItsSeatOffOnlyWhenItBeganAtAnEdge) {
  EdgesBench b;
  // A failed move that did not begin at an edge holds nothing off.
  b.edges->move_failed(b.host, b.ctx.now_ms);
  EXPECT_TRUE(b.edges->edge_hold_off().empty());
  // One that began at an edge holds that seat off for ten seconds.
  b.edges->cross_portal(b.host, msg::EdgePoint{1, layout::Side::left, 100}, false);
  ASSERT_EQ(b.ctx.moves_started.size(), 1U);
  b.edges->move_failed(b.host, b.ctx.now_ms);
  EXPECT_EQ(b.edges->edge_hold_off().at(b.host), b.ctx.now_ms + 10000);
  // The edge entry is used up: the Activate that may still follow tells no edges.
  b.edges->send_edge_route(b.host, 7);
  EXPECT_FALSE(b.edges->edge_route_sent());
}

}  // namespace
}  // namespace korvaned::engine::edge
