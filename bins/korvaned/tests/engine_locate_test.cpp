// The locate ring on the engine's side: its set-up at start, the report back, the ring timer
// when keyboard and mouse come home, shakes, and the shake watch, on a manual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/locate.hpp"
#include "engine/ports/sim/sim_panel.hpp"
#include "engine/ports/sim/sim_ring.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/state.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
using kr_api::Request;
using kr_rt::log::Level;

// A folder of the test's own, removed afterwards.
struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("korvane-locate-" + std::to_string(std::random_device{}()));
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
};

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

TEST(LocateRing, TheReportReachesTheEngineOnceAndIsRecordedInTheStateFile) {
  TempDir dir;
  RingBench b(true, false,
              [&](EngineParts& parts, kr_store::Grants&) { parts.data_dir = dir.path; });
  auto report = locate::report_ring_recorded(b.workers.first);
  auto copy = report;
  report(0);
  copy(1);  // used up already
  auto& rx = *b.worker_rx;
  auto first = rx.try_recv();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(std::get<worker::RingRecorded>(first.value()).recorded, 0);
  EXPECT_FALSE(rx.try_recv().ok());

  const auto file = kr_store::Dirs::state_file(dir.path);
  b.engine->on_worker_event(worker::RingRecorded{0});
  EXPECT_FALSE(b.engine->ring_turned_on());
  EXPECT_FALSE(std::filesystem::exists(file));
  b.engine->on_worker_event(worker::RingRecorded{1});
  EXPECT_TRUE(b.engine->ring_turned_on());
  auto read = kr_store::state::read(file);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read.value().state.ring_turned_on);
}

TEST(LocateRing, AStateFileThatCannotBeWrittenIsAWarningAndTheFlagStaysSet) {
  TempDir dir;
  // A file where the data folder should be: nothing can be written under it.
  const auto blocked = dir.path / "not-a-folder";
  std::ofstream(blocked) << "x";
  LogLines logs;
  RingBench b(true, false,
              [&](EngineParts& parts, kr_store::Grants&) { parts.data_dir = blocked; });
  b.engine->on_worker_event(worker::RingRecorded{1});
  EXPECT_TRUE(b.engine->ring_turned_on());
  EXPECT_TRUE(
      logs.has(Level::warn, "that the ring around the pointer was set up could not be recorded ("));
  // Set already: a second report writes nothing, even where it now could.
  std::filesystem::remove(blocked);
  std::filesystem::create_directories(blocked);
  b.engine->on_worker_event(worker::RingRecorded{1});
  EXPECT_FALSE(std::filesystem::exists(kr_store::Dirs::state_file(blocked)));
}

TEST(LocateRing, ComingHomeAsAskedShowsTheRingForArrivalUnlessOffOrInGameMode) {
  struct Case {
    bool locate, game;
    std::vector<bool> shows;
  };
  for (const Case& c : {Case{true, false, {true}}, Case{false, false, {}}, Case{true, true, {}}}) {
    RingBench b(c.locate, c.game);
    b.there_and_home();
    ASSERT_EQ(b.engine->ring_timer(), std::optional<std::uint64_t>(b.clock->now_ms()));
    EXPECT_EQ(b.engine->next_deadline(b.clock->now_ms()), b.clock->now_ms());
    EXPECT_TRUE(b.ring->shows.empty()) << "shown by the step, not at the note";
    b.advance(0);
    EXPECT_EQ(b.ring->shows, c.shows) << c.locate << c.game;
    EXPECT_FALSE(b.engine->ring_timer());
  }
}

TEST(LocateRing, ARouteEndedByAFailureShowsNoRing) {
  RingBench b;
  b.route_by_chord();
  b.engine->on_capture(kr_input::CaptureLost{"the X server went away"});
  ASSERT_TRUE(b.engine->gate_home());
  EXPECT_FALSE(b.engine->ring_timer());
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
  ASSERT_TRUE(b.engine->ring_timer());
  const std::uint64_t due = *b.engine->ring_timer();
  EXPECT_GT(due, b.clock->now_ms());
  b.advance(due - b.clock->now_ms() - 1);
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
