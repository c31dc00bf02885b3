// The locate ring, built alone with a recording context on a clock the test sets: the input
// side's report that it set the ring up and the state file's note of it, the ring timer when
// keyboard and mouse come home, the monitor's settle, the shake watch capture is told, and the
// request that turns the ring on or off with the status's member.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/locate/locate_ring.hpp"
#include "engine/locate/ring_report.hpp"
#include "engine/ports/sim/sim_capture.hpp"
#include "engine/ports/sim/sim_ring.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/state.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/temp_dir.hpp"
#include "recording_context.hpp"
#include "still_monitor.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
using kr_rt::log::Level;

// The ring on "lap", at home with no guest, with the sim ring, the sim capture thread, the
// monitor as the test sets it and the state file's folder the test gives.
struct RingBench {
  RecordingContext ctx;
  StillMonitor monitor;
  std::shared_ptr<sim::SimRing> ring = std::make_shared<sim::SimRing>();
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::shared_ptr<sim::SimCapture> capture = std::make_shared<sim::SimCapture>(workers.first);
  std::unique_ptr<locate::LocateRing> part;

  explicit RingBench(bool locate = true, bool game = false, bool turned_on = false,
                     std::optional<std::filesystem::path> data_dir = std::nullopt) {
    ctx.settings_view.pointer.locate = locate;
    ctx.settings_view.game.mode = game;
    part = std::make_unique<locate::LocateRing>(
        ctx, ctx, ctx.guest_view, monitor,
        locate::RingParts{ring, turned_on, capture, workers.first, std::move(data_dir)});
  }
  void advance(std::uint64_t ms) {
    ctx.now_ms += ms;
    part->step_ring(ctx.now_ms);
  }
  std::vector<bool> watches() const {
    std::vector<bool> out;
    for (const auto& w : capture->requests_of<capture::ShakeWatch>()) out.push_back(w.on);
    return out;
  }
  std::string ask(bool on) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    kr_api::RequestItem item{kr_api::Request::Locate{on},
                             std::chrono::steady_clock::now() + std::chrono::minutes(1),
                             std::move(made.first)};
    EXPECT_TRUE(part->answer(item));
    return answer_of(made.second);
  }
};

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LocateRingPart, TheReportReachesThePartOnceAndIsRecordedInTheStateFile) {
  kr_test::TempDir dir("korvane-locate");
  RingBench b(true, false, false, dir.path());
  auto report = locate::report_ring_recorded(b.workers.first);
  auto copy = report;
  report(0);
  copy(1);  // used up already
  auto first = b.workers.second.try_recv();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(std::get<worker::RingRecorded>(first.value()).recorded, 0);
  EXPECT_FALSE(b.workers.second.try_recv().ok());

  const auto file = kr_store::Dirs::state_file(dir.path());
  WorkerEvent not_set_up = worker::RingRecorded{0};
  EXPECT_TRUE(b.part->on_worker_event(not_set_up));
  EXPECT_FALSE(b.part->turned_on());
  EXPECT_FALSE(std::filesystem::exists(file));
  WorkerEvent set_up = worker::RingRecorded{1};
  EXPECT_TRUE(b.part->on_worker_event(set_up));
  EXPECT_TRUE(b.part->turned_on());
  auto read = kr_store::state::read(file);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read.value().state.ring_turned_on);
  const std::string text = read_text(file);
  EXPECT_NE(text.find("ring_turned_on = true"), std::string::npos) << text;

  // Another worker's report is not the ring's.
  WorkerEvent other = worker::SettingsWritten{1};
  EXPECT_FALSE(b.part->on_worker_event(other));
}

TEST(LocateRingPart, AStateFileThatCannotBeWrittenIsAWarningAndTheFlagStaysSet) {
  kr_test::TempDir dir("korvane-locate");
  // A file where the data folder should be: nothing can be written under it.
  const auto blocked = dir.path() / "not-a-folder";
  std::ofstream(blocked) << "x";
  LogLines logs;
  RingBench b(true, false, false, blocked);
  WorkerEvent set_up = worker::RingRecorded{1};
  EXPECT_TRUE(b.part->on_worker_event(set_up));
  EXPECT_TRUE(b.part->turned_on());
  EXPECT_TRUE(
      logs.has(Level::warn, "that the ring around the pointer was set up could not be recorded ("));
  // Set already: a second report writes nothing, even where it now could.
  std::filesystem::remove(blocked);
  std::filesystem::create_directories(blocked);
  EXPECT_TRUE(b.part->on_worker_event(set_up));
  EXPECT_FALSE(std::filesystem::exists(kr_store::Dirs::state_file(blocked)));
}

TEST(LocateRingPart, ComingHomeAsAskedShowsTheRingForArrivalUnlessOffOrInGameMode) {
  struct Case {
    bool locate, game;
    std::vector<bool> shows;
  };
  for (const Case& c : {Case{true, false, {true}}, Case{false, false, {}}, Case{true, true, {}}}) {
    RingBench b(c.locate, c.game);
    b.part->route_ended();
    b.part->came_home(true, b.ctx.now_ms);
    ASSERT_EQ(b.part->timer(), std::optional<std::uint64_t>(b.ctx.now_ms));
    EXPECT_EQ(b.part->deadline(), b.ctx.now_ms);
    EXPECT_TRUE(b.ring->shows.empty()) << "shown by the step, not at the note";
    b.advance(0);
    EXPECT_EQ(b.ring->shows, c.shows) << c.locate << c.game;
    EXPECT_FALSE(b.part->timer());
    EXPECT_FALSE(b.part->deadline());
  }
}

TEST(LocateRingPart, ARouteEndedOtherwiseOrWithThePointerPutBackArmsNoRing) {
  RingBench b;
  b.part->route_ended();
  b.part->came_home(false, b.ctx.now_ms);
  EXPECT_FALSE(b.part->timer());
  b.advance(10);
  EXPECT_TRUE(b.ring->shows.empty());
}

TEST(LocateRingPart, ARingDueWhileInputIsAwayAgainIsDroppedUnshown) {
  RingBench b;
  b.part->came_home(true, b.ctx.now_ms);
  b.ctx.gate_view.phase = gate::phase::Returning{};
  b.advance(1);
  EXPECT_FALSE(b.part->timer());
  b.ctx.gate_view.phase = gate::phase::Idle{};
  b.advance(1);
  EXPECT_TRUE(b.ring->shows.empty());
}

TEST(LocateRingPart, AfterARouteThatSwitchedTheMonitorTheRingWaitsForItToSettle) {
  constexpr std::uint64_t kSettleMs = 700;
  RingBench b;
  b.monitor.settle = kSettleMs;
  b.monitor.switched = true;
  b.part->route_ended();
  EXPECT_FALSE(b.monitor.switched) << "the note is taken";
  b.part->came_home(true, b.ctx.now_ms);
  ASSERT_EQ(b.part->timer(), b.ctx.now_ms + kSettleMs);
  b.advance(kSettleMs - 1);
  EXPECT_TRUE(b.ring->shows.empty());
  b.advance(1);
  EXPECT_EQ(b.ring->shows, std::vector<bool>{true});

  // The settle belongs to the route that switched the monitor only: the next one, which did
  // not, shows the ring at once, and so does a homecoming after a route that armed none.
  b.part->route_ended();
  b.part->came_home(true, b.ctx.now_ms);
  EXPECT_EQ(b.part->timer(), b.ctx.now_ms);
  b.advance(0);
  b.monitor.switched = true;
  b.part->route_ended();
  b.part->came_home(false, b.ctx.now_ms);
  EXPECT_FALSE(b.part->timer());
  b.part->came_home(true, b.ctx.now_ms);
  EXPECT_EQ(b.part->timer(), b.ctx.now_ms);
}

TEST(LocateRingPart, AShakeOrArrivalShowsTheRingUnlessOffOrInGameMode) {
  struct Case {
    bool locate, game;
    std::vector<bool> shows;
  };
  for (const Case& c :
       {Case{true, false, {false, true}}, Case{false, false, {}}, Case{true, true, {}}}) {
    RingBench b(c.locate, c.game);
    b.part->show(false);
    b.part->show(true);
    EXPECT_EQ(b.ring->shows, c.shows) << c.locate << c.game;
  }
  // No ring on the input side: nothing to show or set up, and no fault.
  RingBench b;
  locate::LocateRing without(b.ctx, b.ctx, b.ctx.guest_view, b.monitor,
                             locate::RingParts{nullptr, false, b.capture, b.workers.first, {}});
  without.show(true);
  without.set_up();
  EXPECT_TRUE(b.ring->shows.empty());
}

TEST(LocateRingPart, TheShakeWatchIsOnOnlyAtHomeWithNoGuestNoStopAndTheRingOn) {
  struct Case {
    const char* what;
    std::function<void(RecordingContext&)> change;
  };
  const std::vector<Case> cases = {
      {"the ring is off", [](RecordingContext& c) { c.settings_view.pointer.locate = false; }},
      {"game mode", [](RecordingContext& c) { c.settings_view.game.mode = true; }},
      {"keyboard and mouse are away",
       [](RecordingContext& c) { c.gate_view.phase = gate::phase::Returning{}; }},
      {"another computer's input is here",
       [](RecordingContext& c) { c.guest_view.state = guest::RouteState::Active; }},
      {"a stop is under way", [](RecordingContext& c) { c.stop_under_way = true; }},
  };
  for (const Case& c : cases) {
    RingBench b;
    b.advance(1);
    b.advance(1);
    EXPECT_EQ(b.watches(), std::vector<bool>{true}) << c.what;
    c.change(b.ctx);
    b.advance(1);
    b.advance(1);
    EXPECT_EQ(b.watches(), (std::vector<bool>{true, false})) << c.what;
  }
  RingBench off(false);
  off.advance(1);
  EXPECT_TRUE(off.watches().empty()) << "off from the start: nothing to tell";
}

TEST(LocateRingPart, TurningTheRingOnSetsItUpOnceAndTheStatusShowsIt) {
  struct Case {
    bool turned_on;
    std::vector<bool> set_ups;
  };
  for (const Case& c : {Case{false, {true}}, Case{true, {false}}}) {
    RingBench b(false, false, c.turned_on);
    kr_api::Status status;
    b.part->fill_status(status);
    EXPECT_FALSE(status.locate.on);
    EXPECT_EQ(b.ask(true),
              "done: a shake of the mouse, and input arriving by a key, show where the pointer is");
    EXPECT_TRUE(b.ctx.settings_view.pointer.locate);
    EXPECT_EQ(b.ask(true),
              "done: a shake of the mouse, and input arriving by a key, show where the pointer is");
    EXPECT_EQ(b.ring->set_ups, c.set_ups) << "on already: set up once";
    b.part->fill_status(status);
    EXPECT_TRUE(status.locate.on);
    EXPECT_EQ(b.ask(false), "done: no ring shows around the pointer from now on");
    EXPECT_FALSE(b.ctx.settings_view.pointer.locate);
    b.part->fill_status(status);
    EXPECT_FALSE(status.locate.on);
    // The set-up's report reaches the worker queue.
    ASSERT_TRUE(b.ring->callback);
    b.ring->callback(1);
    auto report = b.workers.second.try_recv();
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(std::get<worker::RingRecorded>(report.value()).recorded, 1);
  }
  RingBench b;
  auto made = kr_rt::make_oneshot<kr_api::Response>();
  kr_api::RequestItem item{kr_api::Request::Status{}, std::chrono::steady_clock::now(),
                           std::move(made.first)};
  EXPECT_FALSE(b.part->answer(item)) << "not the ring's request";
}

}  // namespace
}  // namespace korvaned::engine::testing
