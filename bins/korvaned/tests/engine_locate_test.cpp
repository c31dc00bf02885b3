// The locate ring in the whole engine: its set-up at start, the ring when keyboard and mouse
// come home as the gate driver notes it, shakes from capture, and the shake watch as routes come
// and go, on a manual clock.

#include <gtest/gtest.h>

#include "engine/ports/sim/sim_panel.hpp"
#include "engine/ports/sim/sim_ring.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
using kr_api::Request;
using kr_rt::log::Level;

// The sim ring, made before the engine it is given to.
struct SimRingFirst {
  std::shared_ptr<sim::SimRing> ring = std::make_shared<sim::SimRing>();
};

// A gate bench with a sim ring and the locate and game settings given.
struct RingBench : SimRingFirst, GateBench {
  explicit RingBench(bool locate = true, bool game = false, const Adjust& adjust = {})
      : GateBench({}, [&](EngineParts& parts, kr_store::Grants& grants) {
          parts.ring = ring;
          parts.settings.pointer.locate = locate;
          parts.settings.game.mode = game;
          if (adjust) adjust(parts, grants);
        }) {}
  // A route to desk by chord that comes home as asked.
  void there_and_home() {
    const std::uint64_t epoch = route_by_chord();
    auto home = ask(Request::Home{});
    from_host(msg::Released{static_cast<std::uint32_t>(epoch)});
    ASSERT_TRUE(engine->gate_home());
  }
};

TEST(LocateRing, StartSetsTheRingUpWhenItIsOnTellingWhetherForTheFirstTime) {
  struct Case {
    bool locate;
    bool turned_on;
    std::vector<bool> set_ups;
  };
  for (const Case& c : {Case{true, false, {true}}, Case{true, true, {false}},
                        Case{false, false, {}}, Case{false, true, {}}}) {
    auto ring = std::make_shared<sim::SimRing>();
    EngineBench b({}, [&](EngineParts& parts, kr_store::Grants&) {
      parts.ring = ring;
      parts.settings.pointer.locate = c.locate;
      parts.ring_turned_on = c.turned_on;
    });
    ASSERT_TRUE(b.daemon.first.try_send(power::Stop{"a test", std::nullopt}).ok());
    b.run();
    EXPECT_EQ(ring->set_ups, c.set_ups) << c.locate << c.turned_on;
    // A report after the engine ended does nothing and does not fail.
    if (ring->callback) ring->callback(1);
  }
}

TEST(LocateRing, ComingHomeAsAskedShowsTheRingForArrivalUnlessOffOrInGameMode) {
  struct Case {
    bool locate, game;
    std::vector<bool> shows;
  };
  for (const Case& c : {Case{true, false, {true}}, Case{false, false, {}}, Case{true, true, {}}}) {
    RingBench b(c.locate, c.game);
    b.there_and_home();
    // The ring timer is due now.
    ASSERT_EQ(b.engine->next_deadline(b.clock->now_ms()), b.clock->now_ms());
    EXPECT_TRUE(b.ring->shows.empty()) << "shown by the step, not at the note";
    b.advance(0);
    EXPECT_EQ(b.ring->shows, c.shows) << c.locate << c.game;
    EXPECT_GT(b.engine->next_deadline(b.clock->now_ms()), b.clock->now_ms()) << "spent";
  }
}

TEST(LocateRing, ARouteEndedByAFailureShowsNoRing) {
  RingBench b;
  b.route_by_chord();
  b.engine->on_capture(kr_input::CaptureLost{"the X server went away"});
  ASSERT_TRUE(b.engine->gate_home());
  b.advance(10);
  EXPECT_TRUE(b.ring->shows.empty());
}

TEST(LocateRing, AfterAMoveThatSwitchedTheMonitorTheRingWaitsForItToSettle) {
  constexpr std::uint64_t kSettleMs = 700;
  kr_ddc::config::MonitorConfig config;
  config.key = "edid:1";
  config.own_input = 15;
  config.peers.push_back({"Desk", 17, true});
  SharedMonitor monitor;
  monitor.state = config;
  monitor.settle = std::chrono::milliseconds(kSettleMs);
  std::shared_ptr<sim::SimPanel> panel;
  RingBench b(true, false, [&](EngineParts& parts, kr_store::Grants&) {
    panel = std::make_shared<sim::SimPanel>(*parts.worker_tx);
    parts.panel = panel;
    parts.monitor = monitor;
  });
  gate::Move m;
  m.seat = b.host;
  m.settle = gate::SettleTime{1, 0};
  m.monitor_mode = 0;
  m.monitor_input = 15;
  m.target_input = 17;
  b.engine->feed_gate(gate::event::Move{m});
  b.deliver();
  b.from_host(msg::Ready{b.last_epoch()});
  b.deliver();
  b.advance(100);
  ASSERT_TRUE(panel->answer_write(0, 5));
  b.deliver();
  // The monitor settles, then the move activates.
  for (int i = 0; i < 50 && b.link->sent_of<msg::Activate>().empty(); ++i) b.advance(100);
  ASSERT_EQ(b.link->sent_of<msg::Activate>().size(), 1u);
  b.from_host(msg::Active{b.last_epoch()});
  ASSERT_TRUE(std::holds_alternative<gate::phase::Forwarding>(b.engine->gate().phase));

  const std::uint64_t epoch = b.last_epoch();
  auto home = b.ask(Request::Home{});
  b.from_host(msg::Released{static_cast<std::uint32_t>(epoch)});
  b.deliver();
  // Coming home may write the monitor back first; once home, the ring waits out the settle.
  for (int i = 0; i < 50 && !b.engine->gate_home(); ++i) {
    if (panel->unanswered_writes() > 0) {
      ASSERT_TRUE(panel->answer_write(0, 5));
    }
    b.advance(100);
  }
  ASSERT_TRUE(b.engine->gate_home());
  EXPECT_GT(b.engine->next_deadline(b.clock->now_ms()), b.clock->now_ms());
  b.advance(kSettleMs - 1);
  EXPECT_TRUE(b.ring->shows.empty());
  b.advance(1);
  EXPECT_EQ(b.ring->shows, std::vector<bool>{true});
}

TEST(LocateRing, AShakeShowsTheRingOnlyAtHomeWithNoGuest) {
  {
    RingBench b;
    b.engine->on_capture(kr_input::ShakeEvent{});
    EXPECT_EQ(b.ring->shows, std::vector<bool>{false});
  }
  {
    RingBench b;
    b.route_by_chord();
    b.engine->on_capture(kr_input::ShakeEvent{});
    EXPECT_TRUE(b.ring->shows.empty()) << "keyboard and mouse are away";
  }
  {
    RingBench b;
    b.guest_route(5);
    b.engine->on_capture(kr_input::ShakeEvent{});
    EXPECT_TRUE(b.ring->shows.empty()) << "another computer's input is here";
  }
  {
    RingBench b(true, true);
    b.engine->on_capture(kr_input::ShakeEvent{});
    EXPECT_TRUE(b.ring->shows.empty()) << "game mode";
  }
}

TEST(LocateRing, TheShakeWatchIsToldOnlyWhenItChanges) {
  RingBench b;
  auto watches = [&] {
    std::vector<bool> out;
    for (const auto& w : b.capture->requests_of<capture::ShakeWatch>()) out.push_back(w.on);
    return out;
  };
  b.advance(1);
  b.advance(1);
  EXPECT_EQ(watches(), std::vector<bool>{true});
  b.route_by_chord();
  b.advance(1);
  EXPECT_EQ(watches(), (std::vector<bool>{true, false}));
  auto home = b.ask(Request::Home{});
  b.from_host(msg::Released{static_cast<std::uint32_t>(b.last_epoch())});
  b.advance(1);
  EXPECT_EQ(watches(), (std::vector<bool>{true, false, true}));
  (void)b.ask(Request::Game{true});
  b.advance(1);
  EXPECT_EQ(watches(), (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace korvaned::engine::testing
