// Whole moves through the gate, with a driver that carries the Route commands out on a real
// gate word, and the gate's own deadline.

// g++ 12 at -O1 with sanitizers warns falsely about moved std::variant members.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gate_describe.hpp"
#include "kr_core/gate.hpp"

namespace {

using namespace kr_core::gate;
using gate_test::describe;
using kr_core::id::SeatId;
using Code = RouteEnded::Code;

SeatId seat(std::uint8_t n) {
  SeatId::Bytes bytes{};
  bytes[0] = n;
  return SeatId(bytes);
}

const SeatId A = seat(1);
const SeatId B = seat(2);

// Carries out what the gate asks of the gate word, as the engine does; everything else is only
// recorded.
struct Driver {
  Gate gate;
  GateWord word;
  Generation route_gen;
  Generation guard_gen;
  std::vector<GateCommand> commands;  // of the last step
  std::vector<RouteNote> notes;       // of every step
  std::vector<std::string> refused;   // refused gate-word steps, as the engine logs them

  void feed(GateEvent e, std::uint64_t now) {
    commands.clear();
    gate.step(e, now, commands);
    for (const GateCommand& c : commands) carry_out(c, now);
  }

  void carry_out(const GateCommand& c, std::uint64_t now) {
    if (const auto* n = std::get_if<command::Note>(&c)) notes.push_back(n->note);
    const auto* r = std::get_if<command::Route>(&c);
    if (std::holds_alternative<command::RenewLease>(c)) word.renew(route_gen, now);
    if (r == nullptr) return;
    kr_core::Status<GateError> done = kr_core::kOk;
    switch (r->step) {
      case RouteStep::Begin: {
        auto g = word.begin(now);
        if (g.ok()) {
          route_gen = *g;
        } else {
          done = kr_core::Err{g.error()};
        }
        break;
      }
      case RouteStep::Forward:
        done = word.forward(route_gen, now);
        break;
      case RouteStep::HoldBack:
        done = word.hold(route_gen, now);
        break;
      case RouteStep::End:
        guard_gen = word.end(r->guard, now).generation;
        break;
      case RouteStep::ClearGuard:
        word.clear_guard(guard_gen);
        break;
    }
    if (!done.ok())
      refused.push_back("input could not go to the target: " + done.error().message());
  }

  bool sent(const OutMessage& m, SeatId to = A) const {
    for (const GateCommand& c : commands) {
      if (c == GateCommand{command::Send{m, to}}) return true;
    }
    return false;
  }
};

Move move_to(SeatId to, bool monitor) {
  Move m;
  if (monitor) m.settle = SettleTime{2, 500'000'000};
  m.monitor_input = 0x0f;
  m.target_input = 0x11;
  m.seat = to;
  return m;
}

TEST(GateFlow, MoveWithTheMonitorAndComeHomeThroughEveryReturningStage) {
  Driver d;
  const Move m = move_to(A, true);
  std::uint64_t t = 1000;
  d.feed(event::PeerUp{A}, t);
  d.feed(event::Move{m}, t);
  ASSERT_TRUE(std::holds_alternative<phase::CheckingKeys>(d.gate.phase));
  const std::uint64_t epoch = d.gate.epoch;
  d.feed(event::KeysState{true}, t += 10);
  EXPECT_TRUE(d.sent(out::Prepare{epoch, true, true, true, false}));
  d.feed(event::Peer{peer::Ready{epoch}, A}, t += 10);
  EXPECT_EQ(d.word.load(), (GateState{GatePosition::Hold, false, 1, Generation{1}}));
  d.feed(event::CaptureStarted{LockKeys{1, 1}}, t += 10);
  ASSERT_TRUE(std::holds_alternative<phase::WritingMonitor>(d.gate.phase));
  d.feed(event::MonitorWritten{0, 1}, t += 10);
  ASSERT_EQ(d.gate.phase, GatePhase(phase::Settling{m, t + 2500}));
  EXPECT_EQ(d.gate.deadline(), t + 250);  // the lease is renewed while settling
  d.feed(event::Tick{}, t += 250);
  EXPECT_EQ(d.commands, std::vector<GateCommand>{command::RenewLease{}});
  EXPECT_EQ(d.word.deadline(), t + 1500);
  d.feed(event::Tick{}, t += 2250);
  EXPECT_TRUE(d.sent(out::Activate{epoch, LockKeys{1, 1}}));
  d.feed(event::Peer{peer::Active{epoch}, A}, t += 10);
  ASSERT_EQ(d.gate.phase, GatePhase(phase::Forwarding{m}));
  EXPECT_EQ(d.word.load().kind, GatePosition::Remote);

  // Home: the seat is told, the monitor is switched back here, and the word holds input back.
  d.feed(event::Home{}, t += 100);
  EXPECT_TRUE(d.sent(out::Release{epoch}));
  EXPECT_TRUE(d.commands.end() != std::find(d.commands.begin(), d.commands.end(),
                                            GateCommand{command::WriteMonitor{1, 0x0f}}));
  EXPECT_EQ(d.word.load().kind, GatePosition::Hold);
  auto* r = std::get_if<phase::Returning>(&d.gate.phase);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stage, ReturnStage::MonitorWrite);
  d.feed(event::MonitorWritten{1, 3}, t += 100);
  r = std::get_if<phase::Returning>(&d.gate.phase);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stage, ReturnStage::MonitorSettle);
  EXPECT_EQ(r->deadline, t + 2500);
  d.feed(event::Peer{peer::Released{epoch}, A}, t += 10);
  r = std::get_if<phase::Returning>(&d.gate.phase);
  ASSERT_NE(r, nullptr);  // the monitor still settles
  EXPECT_TRUE(r->peer_done);
  d.feed(event::Tick{}, r->deadline);
  ASSERT_TRUE(std::holds_alternative<phase::Idle>(d.gate.phase));
  // Coming home as asked needs no guard.
  EXPECT_EQ(d.word.load(), (GateState{GatePosition::Local, false, 0, Generation{2}}));
  EXPECT_FALSE(d.gate.deadline());

  std::vector<RouteNote> want = {note::Moving{A}, note::Arrived{Moved{true, true, true}, A},
                                 note::ComingHome{A}, note::Home{RouteEnded(Code::AsAsked)}};
  EXPECT_TRUE(d.notes == want);
  EXPECT_TRUE(d.refused.empty());
}

TEST(GateFlow, InputBroughtHomeByTheInputThreadMakesLaterStepsStale) {
  Driver d;
  const Move m = move_to(A, false);
  d.feed(event::PeerUp{A}, 0);
  d.feed(event::Move{m}, 0);
  d.feed(event::KeysState{true}, 10);
  d.feed(event::Peer{peer::Ready{d.gate.epoch}, A}, 20);
  d.feed(event::CaptureStarted{LockKeys{}}, 30);
  d.feed(event::Peer{peer::Active{d.gate.epoch}, A}, 40);
  ASSERT_EQ(d.word.load().kind, GatePosition::Remote);

  // The engine stalls while the route's seat still answers: the engine's lease runs out first
  // and the input thread takes input home.
  ASSERT_TRUE(d.word.renew_answers(Generation{1}, 100));
  EXPECT_EQ(d.word.lapse(40 + 1500), (Lapsed{Lapse::Engine, Generation{2}}));
  d.feed(event::Home{}, 1600);
  ASSERT_EQ(d.refused.size(), 1u);
  EXPECT_EQ(d.refused[0],
            "input could not go to the target: the gate moved on (it is now GateState { kind: "
            "Local, guard: true, target: 0, generation: Generation(2) }), so this step is stale");
  EXPECT_EQ(d.word.load(), (GateState{GatePosition::Local, true, 0, Generation{2}}));
  // The lapse notice ends the route; the word is already home with the guard.
  d.feed(event::LeaseLapsed{}, 1610);
  ASSERT_TRUE(std::holds_alternative<phase::Idle>(d.gate.phase));
  EXPECT_EQ(d.word.load(), (GateState{GatePosition::Local, true, 0, Generation{2}}));
  EXPECT_TRUE((d.notes.back() == RouteNote{note::Home{RouteEnded(Code::Stalled)}}));
}

TEST(GateFlow, AMoveElsewhereWhileForwardingStartsWhenTheReturnIsDone) {
  Driver d;
  d.feed(event::PeerUp{A}, 0);
  d.feed(event::PeerUp{B}, 0);
  d.feed(event::Move{move_to(A, false)}, 0);
  d.feed(event::KeysState{true}, 10);
  const std::uint64_t first = d.gate.epoch;
  d.feed(event::Peer{peer::Ready{first}, A}, 20);
  d.feed(event::CaptureStarted{LockKeys{}}, 30);
  d.feed(event::Peer{peer::Active{first}, A}, 40);

  const Move to_b = move_to(B, false);
  d.feed(event::Move{to_b}, 100);
  auto* r = std::get_if<phase::Returning>(&d.gate.phase);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->queued);
  EXPECT_EQ(*r->queued, to_b);
  // A late Ready of the first move changes nothing.
  d.feed(event::Peer{peer::Ready{first}, A}, 110);
  ASSERT_TRUE(std::holds_alternative<phase::Returning>(d.gate.phase));

  d.feed(event::Peer{peer::Released{first}, A}, 120);
  ASSERT_EQ(d.gate.phase, GatePhase(phase::CheckingKeys{to_b, 1620, 150}));
  EXPECT_EQ(d.gate.epoch, first + 1);
  // The guard of the first route was dropped for the second move.
  EXPECT_EQ(d.word.load(), (GateState{GatePosition::Local, false, 0, Generation{2}}));
  std::vector<RouteNote> want = {note::Moving{A}, note::Arrived{Moved{true, true, false}, A},
                                 note::ComingHome{A}, note::Home{RouteEnded(Code::AsAsked)},
                                 note::Moving{B}};
  EXPECT_TRUE(d.notes == want);
}

TEST(GateFlow, AnEndByPanicKeepsTheGuardUntilTheKeysAreUp) {
  Driver d;
  d.feed(event::PeerUp{A}, 0);
  d.feed(event::Move{move_to(A, false)}, 0);
  d.feed(event::KeysState{true}, 10);
  d.feed(event::Peer{peer::Ready{d.gate.epoch}, A}, 20);
  d.feed(event::CaptureStarted{LockKeys{}}, 30);
  d.feed(event::Peer{peer::Active{d.gate.epoch}, A}, 40);
  std::uint64_t t = 1000;
  d.feed(event::Panic{}, t);
  ASSERT_TRUE(std::holds_alternative<phase::Idle>(d.gate.phase));
  EXPECT_EQ(d.word.load(), (GateState{GatePosition::Local, true, 0, Generation{2}}));
  EXPECT_EQ(d.word.came_home_at(), t);

  // The guard is cleared 400 ms after the last key behind it went down.
  EXPECT_EQ(d.gate.deadline(), t + 400);
  d.feed(event::GuardKeyDown{}, t += 300);
  EXPECT_EQ(d.gate.deadline(), t + 400);
  d.feed(event::Tick{}, t += 399);
  EXPECT_TRUE(d.word.load().guard);
  d.feed(event::Tick{}, t += 1);
  EXPECT_EQ(d.word.load(), (GateState{GatePosition::Local, false, 0, Generation{2}}));
  EXPECT_FALSE(d.gate.deadline());
  EXPECT_TRUE((d.notes.back() == RouteNote{note::Home{RouteEnded(Code::PanicChord)}}));
}

TEST(GateFlow, ASeatSilentWhileItShowsThePictureIsWaitedFor) {
  Driver d;
  const Move m = move_to(A, true);
  d.feed(event::PeerUp{A}, 0);
  d.feed(event::Move{m}, 0);
  d.feed(event::KeysState{true}, 10);
  const std::uint64_t epoch = d.gate.epoch;
  d.feed(event::Peer{peer::Ready{epoch}, A}, 20);
  d.feed(event::CaptureStarted{LockKeys{}}, 30);
  d.feed(event::MonitorWritten{0, 1}, 40);
  d.feed(event::Tick{}, 2540);
  d.feed(event::Peer{peer::Active{epoch}, A}, 2550);
  ASSERT_TRUE(std::holds_alternative<phase::Forwarding>(d.gate.phase));

  d.feed(event::PeerDown{A, false}, 3000);
  ASSERT_EQ(d.gate.phase, GatePhase(phase::Reconnecting{m, 2550 + 5000}));
  EXPECT_EQ(d.word.load().kind, GatePosition::Hold);
  d.feed(event::PeerUp{A}, 4000);
  ASSERT_EQ(d.gate.phase, GatePhase(phase::Activating{m, 6000, true}));
  d.feed(event::Peer{peer::Active{epoch}, A}, 4100);
  ASSERT_TRUE(std::holds_alternative<phase::Forwarding>(d.gate.phase));
  EXPECT_EQ(d.word.load().kind, GatePosition::Remote);
  EXPECT_TRUE((d.notes.back() == RouteNote{note::ArrivedAgain{Moved{true, true, true}, A}}));
}

TEST(GateFlow, Deadline) {
  const Move m = move_to(A, false);
  struct Case {
    const char* name;
    GatePhase phase;
    std::optional<std::uint64_t> want;
    void (*more)(Gate&) = nullptr;
  };
  phase::Returning returning_done;
  returning_done.peer_done = true;
  returning_done.deadline = 5;  // not counted in MonitorDone
  phase::Returning returning_waits;
  returning_waits.stage = ReturnStage::MonitorSettle;
  returning_waits.deadline = 1700;
  returning_waits.peer_deadline = 1100;
  const Case cases[] = {
      {"idle", phase::Idle{}, std::nullopt},
      {"idle with the guard", phase::Idle{}, 1400,
       [](Gate& g) {
         g.guard_release = 1000;
         g.guard_hold = 900;
       }},
      {"idle, guard held long", phase::Idle{}, 30'900, [](Gate& g) { g.guard_hold = 900; }},
      {"checking keys", phase::CheckingKeys{m, 2500, 1030}, 1030},
      {"awaiting ready", phase::AwaitingReady{m, 2000, false}, 2000},
      {"starting capture: the lease comes first", phase::StartingCapture{m, 2000}, 1250},
      {"settling soon", phase::Settling{m, 1100}, 1100},
      {"forwarding", phase::Forwarding{m}, 1250},
      {"forwarding, the seat silent", phase::Forwarding{m}, 2200,
       [](Gate& g) {
         g.last_event_ms = 2000;
         g.last_answer = 900;
       }},
      {"forwarding, quiet", phase::Forwarding{m}, 2000,
       [](Gate& g) {
         g.last_event_ms = 2000;
         g.last_answer = 2000;
         g.quiet_since = 1000;
       }},
      {"route ceiling", phase::Activating{m, 40'000, false}, 30'000,
       [](Gate& g) {
         g.route_since = 0;
         g.last_event_ms = 29'900;
       }},
      {"returning, all done but the lease", returning_done, 1250},
      {"returning, the peer deadline", returning_waits, 1100},
      {"saturates", phase::Settling{m, UINT64_MAX}, UINT64_MAX,
       [](Gate& g) { g.last_event_ms = UINT64_MAX - 10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate g;
    g.phase = c.phase;
    g.last_event_ms = 1000;
    g.last_answer = 1000;
    if (c.more) c.more(g);
    EXPECT_EQ(g.deadline(), c.want);
  }
}

}  // namespace
