// The shared monitor, built alone with a recording context on a clock the test sets: the monitor
// thread's answers on a sim thread, the read timer, the writes asked for a move, for a guest and
// of another computer, the move that switched it and who has it in the status.

#include <gtest/gtest.h>

#include "desk_monitor.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/ports/sim/sim_panel.hpp"
#include "kr_api/status.hpp"
#include "kr_test/log_lines.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
using kr_rt::log::Level;

// The monitor part of "lap", whose shared monitor shows this computer on input 15 and "desk" on
// 17, behind a sim monitor thread.
struct MonitorBench {
  RecordingContext ctx;
  SeatId host = seat(1);
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::shared_ptr<sim::SimPanel> panel = std::make_shared<sim::SimPanel>(workers.first);
  std::unique_ptr<monitor::Monitor> part;

  explicit MonitorBench(bool with_panel = true) {
    ctx.pair(host, "desk");
    part = std::make_unique<monitor::Monitor>(
        ctx, ctx, ctx, ctx, ctx.problems, ctx.guest_view, desk_monitor(),
        with_panel ? panel : std::shared_ptr<sim::SimPanel>{});
    part->follow_layout(ctx);
  }
  std::size_t reads() const { return reads_asked(*panel); }
  // Hands the part every answer the sim monitor thread made; the part takes each.
  void deliver() { deliver_reports(*part, workers.second); }
  void advance(std::uint64_t ms) {
    ctx.now_ms += ms;
    part->step(ctx.now_ms);
    deliver();
  }
  void written(std::uint8_t outcome, std::uint8_t input, std::optional<std::string> error = {}) {
    worker::MonitorWritten w;
    w.origin = monitor::kPeerWriteOrigin;
    w.number = 3;
    w.took_ms = 1234;
    w.outcome = static_cast<WriteOutcome>(outcome);
    w.input = input;
    w.error = std::move(error);
    WorkerEvent event{std::move(w)};
    EXPECT_TRUE(part->on_worker_event(event));
  }
};

TEST(Monitor, WriteOutcomesAreLoggedNotedAndMoveWhatTheMonitorShows) {
  struct Case {
    std::uint8_t outcome;
    std::uint8_t input;
    std::optional<std::string> error;
    Level level;
    std::string line;
    std::optional<std::string> notice;
    MonitorShows::Kind shows;
  };
  const std::vector<Case> cases = {
      {1, kOwnInput, std::nullopt, Level::info, "monitor input 15 sent in 1234 ms", std::nullopt,
       MonitorShows::Kind::Here},
      {1, kDeskInput, std::nullopt, Level::info, "monitor input 17 sent in 1234 ms", std::nullopt,
       MonitorShows::Kind::Seat},
      {1, 40, std::nullopt, Level::info, "monitor input 40 sent in 1234 ms", std::nullopt,
       MonitorShows::Kind::Nobody},
      {4, kOwnInput, std::nullopt, Level::warn, "monitor input 15 refused in 1234 ms",
       "monitor_write_refused", MonitorShows::Kind::Nobody},
      {2, kOwnInput, "no reply", Level::warn,
       "monitor input 15 not sent, so the monitor did not move in 1234 ms: no reply",
       "monitor_write_not_sent", MonitorShows::Kind::Nobody},
      {0, kOwnInput, std::nullopt, Level::warn, "monitor input 15 of unknown outcome in 1234 ms",
       "monitor_write_unsure", MonitorShows::Kind::Nobody},
  };
  for (const auto& c : cases) {
    LogLines logs;
    MonitorBench b;
    b.written(c.outcome, c.input, c.error);
    // A sent write is a line of the move's trace (the engine logs it at info); the others are
    // warnings.
    if (c.level == Level::info) {
      EXPECT_EQ(b.ctx.traced, std::vector<std::string>{c.line});
    } else {
      EXPECT_EQ(logs.count(c.level, c.line), 1) << c.line;
      EXPECT_TRUE(b.ctx.traced.empty()) << c.line;
    }
    EXPECT_EQ(b.part->shows().kind, c.shows) << c.line;
    EXPECT_EQ(b.part->reads().not_before, b.ctx.now_ms + kSettleMs) << c.line;
    EXPECT_EQ(b.ctx.layout_moves, 1) << c.line;
    // The write's asker goes on with its outcome.
    using Ended = std::tuple<std::uint8_t, std::uint32_t, std::uint8_t>;
    EXPECT_EQ(b.ctx.monitor_writes_ended,
              (std::vector<Ended>{{monitor::kPeerWriteOrigin, 3, c.outcome}}))
        << c.line;
    const kr_api::Said* said = b.ctx.problems.said(c.line);
    ASSERT_EQ(said != nullptr, c.notice.has_value()) << c.line;
    if (said) {
      EXPECT_EQ(said->code, *c.notice);
      EXPECT_EQ(said->args.at("input"), std::to_string(c.input));
      EXPECT_EQ(said->args.at("why"), c.error.value_or(""));
    }
  }
}

TEST(Monitor, ASentWriteDropsNotedWriteProblemsButNotStandingOnes) {
  MonitorBench b;
  b.written(4, kOwnInput);
  ASSERT_EQ(b.ctx.problems.texts().size(), 1u);
  // A standing problem with such a code stays.
  b.ctx.problems.raise("standing", kr_api::Said::make("monitor_write_refused_here"));
  b.written(1, kOwnInput);
  EXPECT_EQ(b.ctx.problems.texts(), (std::deque<std::string>{"standing"}));
}

TEST(Monitor, AnUnknownInputIsReadAfter5_10_20_30_30) {
  LogLines logs;
  MonitorBench b;
  b.advance(1);
  ASSERT_EQ(b.reads(), 1u) << "the first read goes at once";
  b.advance(1);
  EXPECT_EQ(b.reads(), 1u) << "one read at a time";
  EXPECT_EQ(b.part->deadline(), std::nullopt) << "no step is due while the read is out";
  std::vector<std::uint64_t> gaps;
  std::uint64_t last = b.ctx.now_ms;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(b.panel->answer_read(std::optional<std::uint8_t>{40}));
    b.deliver();
    ASSERT_TRUE(b.part->deadline());
    const std::uint64_t due = *b.part->deadline();
    const std::size_t asked = b.reads();
    while (b.reads() == asked) {
      ASSERT_LT(b.ctx.now_ms - last, 60'000u);
      b.advance(500);
    }
    EXPECT_LE(due, b.ctx.now_ms) << "the deadline said when the read was due";
    EXPECT_GT(due, b.ctx.now_ms - 500) << "the deadline said when the read was due";
    gaps.push_back(b.ctx.now_ms - last);
    last = b.ctx.now_ms;
  }
  // Rounded up to the half seconds the test steps in.
  EXPECT_EQ(gaps, (std::vector<std::uint64_t>{5'000, 10'000, 20'000, 30'000, 30'000}));
  EXPECT_EQ(logs.count(Level::info,
                       "the monitor shows input 40, which the monitor setup here gives no "
                       "computer: whose picture is up is known from the first switch, or from a "
                       "read once it shows a computer"),
            1);
}

TEST(Monitor, SixFailedReadsWarnWith6AndStopTheReads) {
  LogLines logs;
  MonitorBench b;
  b.advance(1);
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(b.panel->answer_read(kr_core::Err{std::string("the monitor did not answer.")}));
    b.deliver();
    if (i < 6) {
      const std::size_t asked = b.reads();
      while (b.reads() == asked) b.advance(500);
    }
  }
  EXPECT_EQ(logs.count(Level::info,
                       "the monitor did not say which input it shows (the monitor did not "
                       "answer); it is read again in 5 s"),
            1);
  EXPECT_EQ(logs.count(Level::warn,
                       "the monitor did not say which input it shows (the monitor did not "
                       "answer), 6 times in a row: whose picture is up is known from the next "
                       "switch, or read again when the pointer is pushed at an edge that leads "
                       "on only if it shows this computer"),
            1);
  EXPECT_EQ(b.part->deadline(), std::nullopt);
  const std::size_t asked = b.reads();
  b.advance(120'000);
  EXPECT_EQ(b.reads(), asked);
}

TEST(Monitor, AReadThatShowsThisComputerIsWhatTheMonitorShows) {
  LogLines logs;
  MonitorBench b;
  b.advance(1);
  ASSERT_TRUE(b.panel->answer_read(std::optional<std::uint8_t>{kOwnInput}));
  b.deliver();
  EXPECT_EQ(b.part->shows().kind, MonitorShows::Kind::Here);
  EXPECT_TRUE(logs.has(Level::info, "the monitor shows input 15 now, the input of this computer"));
  // Once no edge leads into the monitor, the timer stops.
  b.ctx.edges_into_monitor = false;
  b.advance(60'000);
  EXPECT_EQ(b.reads(), 1u);
  EXPECT_FALSE(b.part->reads().armed);
  EXPECT_EQ(b.part->deadline(), std::nullopt);
}

TEST(Monitor, AnAnswerWithoutAValueMakesTheMonitorBusy) {
  MonitorBench b;
  b.advance(1);
  ASSERT_TRUE(b.panel->answer_read(std::optional<std::uint8_t>{}));
  b.deliver();
  b.advance(60'000);
  EXPECT_EQ(b.reads(), 1u);
  EXPECT_TRUE(b.part->reads().busy);
  EXPECT_TRUE(b.part->reads_busy());
  // A sent write clears it.
  b.written(1, 40);
  EXPECT_FALSE(b.part->reads().busy);
}

TEST(Monitor, APeersWriteCountsOnlyFromTheSeatAndEpochAskedOnce) {
  MonitorBench b;
  const SeatId other = seat(2);
  b.ctx.pair(other, "lab");
  constexpr std::uint64_t kEpoch = 7;
  // Nothing was asked: an answer changes nothing.
  b.part->peer_wrote(b.host, kEpoch, 1);
  EXPECT_FALSE(b.part->reads().not_before);
  b.part->peer_asked_to_write(b.host, kEpoch, kOwnInput);
  b.part->peer_wrote(b.host, kEpoch + 1, 1);
  b.part->peer_wrote(other, kEpoch, 1);
  EXPECT_FALSE(b.part->reads().not_before);
  EXPECT_EQ(b.part->shows(), MonitorShows::nobody());
  EXPECT_EQ(b.ctx.layout_moves, 0);
  b.ctx.now_ms += 10;
  b.part->peer_wrote(b.host, kEpoch, 1);
  EXPECT_EQ(b.part->reads().not_before, b.ctx.now_ms + kSettleMs);
  EXPECT_EQ(b.part->shows(), MonitorShows::here());
  EXPECT_EQ(b.ctx.layout_moves, 1);
  // The same answer again is not awaited any more.
  b.ctx.now_ms += 10;
  b.part->peer_wrote(b.host, kEpoch, 1);
  EXPECT_EQ(b.part->reads().not_before, b.ctx.now_ms - 10 + kSettleMs);
  EXPECT_TRUE(b.ctx.monitor_writes_ended.empty()) << "a peer's write goes to no asker here";
}

TEST(Monitor, WritesForAMoveAndForAGuestGoToTheMonitorThread) {
  MonitorBench b;
  // A guest may write only the inputs the monitor setup knows: this computer's and desk's.
  for (int code = 0; code <= 255; ++code) {
    EXPECT_EQ(b.part->input_known(static_cast<std::uint8_t>(code)),
              code == kOwnInput || code == kDeskInput)
        << code;
  }
  b.part->write_for_move(9, kDeskInput);
  EXPECT_TRUE(b.part->write_for_guest(kOwnInput));
  EXPECT_TRUE(b.part->write_for_guest(kDeskInput));
  ASSERT_EQ(b.panel->asked.size(), 3u);
  const auto write = [&](std::size_t i) { return std::get<panel::Write>(b.panel->asked[i]); };
  EXPECT_EQ(std::tuple(write(0).number, write(0).code, write(0).origin),
            std::tuple(9u, kDeskInput, std::uint8_t{0}));
  // A guest's writes are numbered by the part, from 1.
  EXPECT_EQ(std::tuple(write(1).number, write(1).code, write(1).origin),
            std::tuple(1u, kOwnInput, monitor::kPeerWriteOrigin));
  EXPECT_EQ(std::tuple(write(2).number, write(2).code, write(2).origin),
            std::tuple(2u, kDeskInput, monitor::kPeerWriteOrigin));
  EXPECT_TRUE(b.part->in_flight());
  EXPECT_EQ(b.panel->pending.load(), 3u);

  // A refused hand-over is not counted as in flight.
  MonitorBench refused;
  refused.panel->refuse = true;
  EXPECT_FALSE(refused.part->write_for_guest(kOwnInput));
  EXPECT_FALSE(refused.part->in_flight());
  // Without a monitor thread nothing is written.
  MonitorBench none(false);
  EXPECT_FALSE(none.part->write_for_guest(kOwnInput));
  none.part->write_for_move(1, kDeskInput);
  EXPECT_FALSE(none.part->in_flight());
  EXPECT_TRUE(none.panel->asked.empty());
}

TEST(Monitor, TheMoveThatSwitchedTheMonitorIsNotedUntilItsRouteEnds) {
  gate::Move move;
  struct Case {
    std::string what;
    gate::GatePhase phase;
    bool away;
    bool back;
    bool switched;
  };
  const std::vector<Case> cases = {
      {"writing", gate::phase::WritingMonitor{move, 0}, true, false, true},
      {"settling", gate::phase::Settling{move, 0}, true, false, true},
      {"activating", gate::phase::Activating{move, 0, false}, true, false, true},
      {"forwarding", gate::phase::Forwarding{move}, true, false, true},
      {"reconnecting", gate::phase::Reconnecting{move, 0}, true, false, true},
      {"the picture did not go", gate::phase::Forwarding{move}, false, false, false},
      {"the picture came back", gate::phase::Forwarding{move}, true, true, false},
      {"at home", gate::phase::Idle{}, true, false, false},
  };
  for (const auto& c : cases) {
    MonitorBench b;
    b.ctx.gate_view.phase = c.phase;
    b.ctx.gate_view.picture_away = c.away;
    b.ctx.gate_view.picture_back = c.back;
    b.part->watch_move();
    EXPECT_EQ(b.part->switched(), c.switched) << c.what;
    // Home again, the note stays until the route's end takes it.
    b.ctx.gate_view = gate::Gate{};
    b.part->watch_move();
    EXPECT_EQ(b.part->take_switched(), c.switched) << c.what;
    EXPECT_FALSE(b.part->take_switched()) << c.what;
  }
}

TEST(Monitor, AnEdgePushReadsAgainOnlyWhenNothingElseIsUnderWay) {
  const std::string line =
      "the pointer was pushed at an edge that leads on only if the shared monitor shows this "
      "computer, and this computer has it showing desk: the monitor's input is read again";
  {
    LogLines logs;
    MonitorBench b;
    b.part->peer_asked_to_write(b.host, 1, kDeskInput);
    b.part->peer_wrote(b.host, 1, 1);
    ASSERT_EQ(b.part->shows(), MonitorShows::of(b.host));
    // The settle after the write holds the read off.
    EXPECT_FALSE(b.part->read_at_edge_push(b.ctx.now_ms + kSettleMs - 1));
    EXPECT_TRUE(b.part->read_at_edge_push(b.ctx.now_ms + kSettleMs));
    EXPECT_EQ(logs.count(Level::info, line), 1);
    EXPECT_TRUE(b.part->reads().pending);
    EXPECT_EQ(b.part->reads().asked_at, b.ctx.now_ms + kSettleMs);
    // One read at a time.
    EXPECT_FALSE(b.part->read_at_edge_push(b.ctx.now_ms + kSettleMs + 1));
    EXPECT_EQ(b.reads(), 1u);
  }
  {
    MonitorBench b;
    b.part->write_for_move(1, kDeskInput);
    EXPECT_FALSE(b.part->read_at_edge_push(b.ctx.now_ms)) << "a write is in flight";
    ASSERT_TRUE(b.panel->answer_write(1, 5));
    b.deliver();
    EXPECT_FALSE(b.part->read_at_edge_push(b.ctx.now_ms)) << "the written input settles";
    EXPECT_TRUE(b.part->read_at_edge_push(b.ctx.now_ms + kSettleMs));
  }
  {
    MonitorBench b;
    b.advance(1);
    ASSERT_TRUE(b.panel->answer_read(std::optional<std::uint8_t>{}));
    b.deliver();
    EXPECT_FALSE(b.part->read_at_edge_push(b.ctx.now_ms)) << "the monitor is busy";
  }
  {
    MonitorBench b;
    b.panel->refuse = true;
    EXPECT_FALSE(b.part->read_at_edge_push(b.ctx.now_ms)) << "the thread took no read";
    EXPECT_FALSE(b.part->reads().pending);
    MonitorBench none(false);
    EXPECT_FALSE(none.part->read_at_edge_push(none.ctx.now_ms)) << "no monitor thread";
  }
}

TEST(Monitor, AKeyMoveChangesTheMonitorsKeyAndRebuildsThisComputersDisplays) {
  MonitorBench b;
  worker::MonitorKeyMoved moved;
  moved.key = "edid:2";
  moved.label = "Other";
  moved.source = "edid";
  WorkerEvent event{moved};
  ASSERT_TRUE(b.part->on_worker_event(event));
  ASSERT_TRUE(b.part->shared() && b.part->shared()->chosen());
  EXPECT_EQ(b.part->shared()->chosen()->key, "edid:2");
  EXPECT_EQ(b.part->shared()->chosen()->label, "Other");
  EXPECT_EQ(b.ctx.own_display_refreshes, 1);

  // A monitor that could not be set up has no key to move.
  RecordingContext ctx;
  monitor::Monitor problem(
      ctx, ctx, ctx, ctx, ctx.problems, ctx.guest_view,
      SharedMonitor{MonitorProblem{kr_api::Said::make("monitor_none"), "none"}, {}, false, {}},
      nullptr);
  problem.follow_layout(ctx);
  WorkerEvent again{moved};
  ASSERT_TRUE(problem.on_worker_event(again));
  EXPECT_EQ(ctx.own_display_refreshes, 0);
  // Other reports are not the monitor's.
  WorkerEvent other{worker::CaptureAnswer{0, false, false}};
  EXPECT_FALSE(b.part->on_worker_event(other));
}

TEST(Monitor, TheStatusSaysWhichComputerTheMonitorShows) {
  gate::Move move;
  move.seat = seat(1);
  struct Case {
    std::string what;
    bool set_up;
    gate::GatePhase phase;
    bool away;
    bool guest_wrote;
    std::optional<std::string> shows;
  };
  const std::vector<Case> cases = {
      {"set up here, at home", true, gate::phase::Idle{}, false, false, "lap"},
      {"not set up here", false, gate::phase::Idle{}, false, false, std::nullopt},
      {"a guest's move brought it", false, gate::phase::Idle{}, false, true, "lap"},
      {"at the move's monitor step", true, gate::phase::WritingMonitor{move, 0}, true, false,
       "desk"},
      {"settling", false, gate::phase::Settling{move, 0}, true, false, "desk"},
      {"activating", true, gate::phase::Activating{move, 0, false}, true, false, "desk"},
      {"forwarding", true, gate::phase::Forwarding{move}, true, false, "desk"},
      {"reconnecting", true, gate::phase::Reconnecting{move, 0}, true, false, "desk"},
      {"forwarding without the picture", true, gate::phase::Forwarding{move}, false, false, "lap"},
  };
  for (const auto& c : cases) {
    RecordingContext ctx;
    ctx.pair(seat(1), "desk");
    ctx.gate_view.phase = c.phase;
    ctx.gate_view.picture_away = c.away;
    if (c.guest_wrote) {
      ctx.guest_view.state = guest::RouteState::Active;
      ctx.guest_view.monitor_written = true;
    }
    std::optional<SharedMonitor> shared;
    if (c.set_up) shared = SharedMonitor{kr_ddc::config::MonitorConfig{}, {}, false, {}};
    monitor::Monitor part(ctx, ctx, ctx, ctx, ctx.problems, ctx.guest_view, shared, nullptr);
    part.follow_layout(ctx);
    kr_api::Status status;
    part.fill_status(status);
    EXPECT_EQ(status.devices.monitor, c.shows) << c.what;
  }
}

TEST(Monitor, FollowingTheKeyboardIsKeptWithTheMonitor) {
  MonitorBench b;
  b.part->set_follow(true);
  EXPECT_TRUE(b.part->shared()->follow);
  b.part->set_follow(false);
  EXPECT_FALSE(b.part->shared()->follow);
  RecordingContext ctx;
  monitor::Monitor none(ctx, ctx, ctx, ctx, ctx.problems, ctx.guest_view, std::nullopt, nullptr);
  none.follow_layout(ctx);
  none.set_follow(true);
  EXPECT_FALSE(none.shared());
}

}  // namespace
}  // namespace korvaned::engine::testing
