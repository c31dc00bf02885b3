// Every phase × event row of the move gate: the commands a step appends and the phase it
// leaves the gate in.

#include <gtest/gtest.h>

#include <functional>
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
const SeatId C = seat(3);

constexpr std::uint64_t T = 100'000;  // the time of the step under test
constexpr std::uint64_t E = 5;        // the epoch of the move under way
constexpr std::uint8_t kHomeInput = 0x0f;
constexpr std::uint8_t kTargetInput = 0x11;

// A move to `to`; with `monitor` the shared monitor moves too (settle 2 s) in the given mode.
Move move_to(SeatId to, bool monitor = false, std::uint8_t mode = 0) {
  Move m;
  if (monitor) m.settle = SettleTime{2, 0};
  m.monitor_mode = mode;
  m.monitor_input = kHomeInput;
  m.target_input = kTargetInput;
  m.seat = to;
  return m;
}

const Move M = move_to(A);
const Move MM = move_to(A, true);
const Move MB = move_to(B);

// Commands, briefly.
GateCommand send(OutMessage m, SeatId to = A) {
  return command::Send{std::move(m), to};
}
GateCommand release() {
  return send(out::Release{E});
}
GateCommand abort_msg(std::uint8_t reason) {
  return send(out::Abort{E, reason});
}
GateCommand activate() {
  return send(out::Activate{E, LockKeys{1, 0}});
}
GateCommand route(RouteStep step, bool guard = false, std::optional<SeatId> s = A) {
  return command::Route{step, guard, s};
}
GateCommand renew() {
  return command::RenewLease{};
}
GateCommand check_keys() {
  return command::CheckKeys{};
}
GateCommand end_capture(bool guard) {
  return command::EndCapture{guard};
}
GateCommand write_monitor(std::uint32_t id, std::uint8_t code) {
  return command::WriteMonitor{id, code};
}
GateCommand note(RouteNote n) {
  return command::Note{std::move(n)};
}
GateCommand failed(MoveFailed why, SeatId s = A) {
  return note(note::Failed{std::move(why), s});
}
GateCommand home(RouteEnded why) {
  return note(note::Home{std::move(why)});
}
GateCommand home(Code code) {
  return home(RouteEnded(code));
}
GateCommand coming_home(SeatId s = A) {
  return note(note::ComingHome{s});
}
GateCommand press_button() {
  return note(note::PressMonitorButton{});
}

// The write id of the switch back: the base gate has handed out ids up to 7.
constexpr std::uint32_t kBackId = 8;

// The commands of *end now* for a route to A whose monitor does not move.
std::vector<GateCommand> ended_now(RouteEnded why, bool told = true) {
  std::vector<GateCommand> out;
  if (told) out.push_back(release());
  out.insert(out.end(), {route(RouteStep::End, true), end_capture(true), home(std::move(why))});
  return out;
}
std::vector<GateCommand> ended_now(Code code, bool told = true) {
  return ended_now(RouteEnded(code), told);
}

phase::Returning returning(RouteEnded why, ReturnStage stage = ReturnStage::MonitorDone,
                           std::uint64_t stage_deadline = 0, std::uint64_t settle_ms = 0) {
  phase::Returning r;
  r.stage = stage;
  r.deadline = stage_deadline;
  r.settle_ms = settle_ms;
  r.reason = std::move(why);
  r.seat = A;
  r.peer_deadline = T + 1000;
  return r;
}

// The gate the rows start from: A and B connected, a move of epoch 5 under way where a phase is
// set, seven monitor writes handed out before.
Gate base() {
  Gate g;
  g.connected = {A, B};
  g.epoch = E;
  g.next_epoch = E + 1;
  g.last_answer = T - 100;
  g.move_keys = MoveKeys{true, true};
  g.lock_keys = LockKeys{1, 0};
  g.monitor_write = MonitorWrite{WriteState::Done, 7, 8};
  g.last_event_ms = T - 10;
  return g;
}

using Setup = std::function<void(Gate&)>;
using Check = std::function<void(const Gate&)>;

struct Row {
  std::string name;
  Setup setup;
  GateEvent event;
  std::vector<GateCommand> commands;
  GatePhase next;
  Check check = nullptr;
};

Setup in(GatePhase p, Setup more = nullptr) {
  return [p, more](Gate& g) {
    g.phase = p;
    if (more) more(g);
  };
}
Setup picture_away(GatePhase p, Setup more = nullptr) {
  return in(p, [more](Gate& g) {
    g.picture_away = true;
    if (more) more(g);
  });
}
void a_down(Gate& g) {
  g.connected.erase(A);
}
void asked(Gate& g) {
  g.monitor_write = MonitorWrite{WriteState::Asked, 7, 8};
}

GateEvent peer(PeerMessage m, SeatId from = A) {
  return event::Peer{std::move(m), from};
}

std::vector<Row> rows() {
  const phase::CheckingKeys checking{M, T + 500, T + 20};
  const phase::AwaitingReady awaiting{M, T + 500, true};
  const phase::StartingCapture starting{M, T + 500};
  const phase::StartingCapture starting_mm{MM, T + 500};
  const phase::WritingMonitor writing{MM, T + 500};
  const phase::Settling settling{MM, T + 500};
  const phase::Activating activating{M, T + 500, false};
  const phase::Activating activating_mm{MM, T + 500, false};
  const phase::Activating again{M, T + 500, true};
  const phase::Activating again_mm{MM, T + 500, true};
  const phase::Forwarding forwarding{M};
  const phase::Forwarding forwarding_mm{MM};
  const phase::Reconnecting reconnecting_mm{MM, T + 500};

  phase::Returning waiting_peer = returning(RouteEnded(Code::AsAsked));
  phase::Returning waiting_write =
      returning(RouteEnded(Code::AsAsked), ReturnStage::MonitorWrite, T + 500, 2000);
  phase::Returning write_peer_done = waiting_write;
  write_peer_done.peer_done = true;
  write_peer_done.guarded = true;

  // *begin returning* from a route to A whose monitor moved (mode 0), seat told.
  auto returning_mm = [](RouteEnded why, bool guarded = false) {
    phase::Returning r = returning(std::move(why), ReturnStage::MonitorWrite, T + 1000, 2000);
    r.guarded = guarded;
    return r;
  };
  const std::vector<GateCommand> begin_return_mm = {route(RouteStep::HoldBack), renew(), release(),
                                                    write_monitor(kBackId, kHomeInput),
                                                    coming_home()};

  std::vector<Row> r;

  // ---- Move ----
  r.push_back({"Idle/Move to a seat not connected",
               in(phase::Idle{}),
               event::Move{move_to(C)},
               {failed(MoveFailed::offline(), C)},
               phase::Idle{}});
  r.push_back({"Idle/Move",
               in(phase::Idle{}),
               event::Move{M},
               {note(note::Moving{A}), check_keys()},
               phase::CheckingKeys{M, T + 1500, T + 30},
               [](const Gate& g) {
                 EXPECT_EQ(g.epoch, E + 1);
                 EXPECT_EQ(g.next_epoch, E + 2);
               }});
  r.push_back({"Idle with the guard pending/Move",
               in(phase::Idle{},
                  [](Gate& g) {
                    g.guard_release = T - 100;
                    g.guard_hold = T - 100;
                  }),
               event::Move{MB},
               {route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false),
                note(note::Moving{B}), check_keys()},
               phase::CheckingKeys{MB, T + 1500, T + 30},
               [](const Gate& g) {
                 EXPECT_FALSE(g.guard_release);
                 EXPECT_FALSE(g.guard_hold);
               }});
  {
    std::vector<std::pair<std::string, GatePhase>> under_way = {
        {"CheckingKeys", checking},  {"AwaitingReady", awaiting}, {"StartingCapture", starting},
        {"WritingMonitor", writing}, {"Settling", settling},      {"Activating", activating}};
    for (const auto& [name, p] : under_way) {
      const Move& same = name == "WritingMonitor" || name == "Settling" ? MM : M;
      r.push_back({name + "/Move, same request", in(p), event::Move{same}, {}, p});
      r.push_back(
          {name + "/Move elsewhere", in(p), event::Move{MB}, {failed(MoveFailed::busy(), B)}, p});
    }
  }
  {
    phase::Returning as_home = waiting_peer;
    r.push_back({"Forwarding/Move, same request",
                 in(forwarding),
                 event::Move{M},
                 {route(RouteStep::HoldBack), renew(), release(), coming_home()},
                 as_home});
    phase::Returning queued = waiting_peer;
    queued.queued = MB;
    r.push_back({"Forwarding/Move elsewhere",
                 in(forwarding),
                 event::Move{MB},
                 {route(RouteStep::HoldBack), renew(), release(), coming_home()},
                 queued});
    phase::Returning queued_mm = returning_mm(RouteEnded(Code::AsAsked));
    queued_mm.queued = MB;
    r.push_back({"Reconnecting/Move", picture_away(reconnecting_mm), event::Move{MB},
                 begin_return_mm, queued_mm});
    phase::Returning replaced = waiting_write;
    replaced.queued = MB;
    r.push_back({"Returning/Move", in(waiting_write), event::Move{MB}, {}, replaced});
  }
  r.push_back({"Returning, peer done/Move without monitor starts at once",
               in(write_peer_done, asked),
               event::Move{MB},
               {route(RouteStep::End, true), end_capture(true), home(Code::AsAsked),
                route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false),
                note(note::Moving{B}), check_keys()},
               phase::CheckingKeys{MB, T + 1500, T + 30}});
  {
    phase::Returning stays = write_peer_done;
    stays.queued = move_to(B, true);
    r.push_back({"Returning, peer done/Move with monitor waits for the monitor",
                 in(write_peer_done),
                 event::Move{move_to(B, true)},
                 {},
                 stays});
  }

  // ---- Home ----
  r.push_back(
      {"Idle/Home", in(phase::Idle{}), event::Home{}, {note(note::AlreadyHere{})}, phase::Idle{}});
  r.push_back({"CheckingKeys/Home",
               in(checking),
               event::Home{},
               {note(note::CalledOff{A})},
               phase::Idle{}});
  r.push_back({"AwaitingReady/Home",
               in(awaiting),
               event::Home{},
               {abort_msg(1), note(note::CalledOff{A})},
               phase::Idle{}});
  r.push_back({"AwaitingReady, seat gone/Home",
               in(awaiting, a_down),
               event::Home{},
               {note(note::CalledOff{A})},
               phase::Idle{}});
  const std::vector<GateCommand> abandoned_as_asked = {route(RouteStep::End), end_capture(false),
                                                       abort_msg(1), home(Code::AsAsked)};
  r.push_back({"StartingCapture/Home", in(starting, [](Gate& g) { g.route_since = T - 5; }),
               event::Home{}, abandoned_as_asked, phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.route_since); }});
  r.push_back({"Activating, no monitor/Home", in(activating), event::Home{}, abandoned_as_asked,
               phase::Idle{}});
  r.push_back({"Activating, picture away/Home", picture_away(activating_mm), event::Home{},
               begin_return_mm, returning_mm(RouteEnded(Code::AsAsked)), [](const Gate& g) {
                 EXPECT_EQ(g.monitor_write, (MonitorWrite{WriteState::Asked, kBackId, 9}));
                 EXPECT_TRUE(g.picture_back);
                 EXPECT_EQ(g.route_since, T);
               }});
  {
    phase::Returning by_seat =
        returning(RouteEnded(Code::AsAsked), ReturnStage::MonitorWrite, T + 2000, 2000);
    r.push_back({"Settling, the seat switches the monitor/Home",
                 picture_away(phase::Settling{move_to(A, true, 1), T + 500}),
                 event::Home{},
                 {route(RouteStep::HoldBack), renew(), release(),
                  send(out::PanelWrite{E, kHomeInput}), coming_home()},
                 by_seat,
                 [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::AskedOfSeat); }});
    r.push_back({"WritingMonitor, nobody can switch the monitor/Home",
                 picture_away(phase::WritingMonitor{move_to(A, true, 2), T + 500}),
                 event::Home{},
                 {route(RouteStep::HoldBack), renew(), release(), press_button(), coming_home()},
                 returning(RouteEnded(Code::AsAsked), ReturnStage::MonitorDone, 0, 2000)});
    phase::Returning settle_only =
        returning(RouteEnded(Code::AsAsked), ReturnStage::MonitorSettle, T + 2000, 2000);
    settle_only.peer_done = true;
    r.push_back({"Reconnecting, seat gone, seat switches the monitor/Home",
                 picture_away(phase::Reconnecting{move_to(A, true, 1), T + 500}, a_down),
                 event::Home{},
                 {route(RouteStep::HoldBack), renew(), coming_home()},
                 settle_only});
  }
  r.push_back({"Forwarding/Home",
               in(forwarding),
               event::Home{},
               {route(RouteStep::HoldBack), renew(), release(), coming_home()},
               waiting_peer});
  {
    phase::Returning with_queue = waiting_write;
    with_queue.queued = MB;
    r.push_back(
        {"Returning/Home drops the queued move", in(with_queue), event::Home{}, {}, waiting_write});
  }

  // ---- Panic ----
  r.push_back({"Idle/Panic", in(phase::Idle{}), event::Panic{}, {}, phase::Idle{}});
  r.push_back({"CheckingKeys/Panic",
               in(checking),
               event::Panic{},
               {note(note::CalledOff{A})},
               phase::Idle{}});
  r.push_back({"AwaitingReady/Panic",
               in(awaiting),
               event::Panic{},
               {abort_msg(1), note(note::CalledOff{A})},
               phase::Idle{}});
  r.push_back(
      {"StartingCapture/Panic",
       in(starting),
       event::Panic{},
       {abort_msg(3), route(RouteStep::End, true), end_capture(true), home(Code::PanicChord)},
       phase::Idle{},
       [](const Gate& g) {
         EXPECT_EQ(g.guard_release, T);
         EXPECT_EQ(g.guard_hold, T);
       }});
  r.push_back({"Forwarding, picture away/Panic",
               picture_away(forwarding_mm),
               event::Panic{},
               {release(), write_monitor(kBackId, kHomeInput), route(RouteStep::End, true),
                end_capture(true), home(Code::PanicChord)},
               phase::Idle{}});
  r.push_back({"Returning/Panic", in(waiting_write), event::Panic{}, ended_now(Code::PanicChord),
               phase::Idle{}});

  // ---- KeysState ----
  r.push_back({"CheckingKeys/KeysState error",
               in(checking),
               event::KeysState{std::string("no hook")},
               {failed(MoveFailed::capture_failed("no hook"))},
               phase::Idle{}});
  r.push_back({"CheckingKeys/KeysState held", in(checking), event::KeysState{false}, {}, checking});
  r.push_back({"CheckingKeys/KeysState ready",
               in(checking, [](Gate& g) { g.pointer_accelerated = true; }),
               event::KeysState{true},
               {send(out::Prepare{E, true, true, false, true})},
               phase::AwaitingReady{M, T + 1000, true},
               [](const Gate& g) { EXPECT_EQ(g.last_answer, T); }});
  r.push_back({"AwaitingReady/KeysState", in(awaiting), event::KeysState{true}, {}, awaiting});

  // ---- CaptureStarted ----
  r.push_back({"StartingCapture/CaptureStarted",
               in(starting),
               event::CaptureStarted{LockKeys{0, 1}},
               {send(out::Activate{E, LockKeys{0, 1}})},
               phase::Activating{M, T + 2000, false}});
  r.push_back({"StartingCapture with monitor/CaptureStarted",
               in(starting_mm),
               event::CaptureStarted{LockKeys{1, 0}},
               {write_monitor(kBackId, kTargetInput)},
               phase::WritingMonitor{MM, T + 1000},
               [](const Gate& g) {
                 EXPECT_TRUE(g.picture_away);
                 EXPECT_EQ(g.monitor_write, (MonitorWrite{WriteState::Asked, kBackId, 9}));
               }});
  r.push_back({"StartingCapture/CaptureStarted error",
               in(starting),
               event::CaptureStarted{std::string("denied")},
               {route(RouteStep::End), end_capture(false), abort_msg(2),
                failed(MoveFailed::capture_failed("denied"))},
               phase::Idle{}});
  r.push_back({"Activating/CaptureStarted",
               in(activating),
               event::CaptureStarted{LockKeys{}},
               {},
               activating});

  // ---- MonitorWritten ----
  r.push_back({"WritingMonitor/MonitorWritten ok",
               picture_away(writing, asked),
               event::MonitorWritten{7, 1},
               {},
               phase::Settling{MM, T + 2000},
               [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::Done); }});
  r.push_back({"WritingMonitor/MonitorWritten failed",
               picture_away(writing, asked),
               event::MonitorWritten{7, 2},
               {route(RouteStep::End), end_capture(false), abort_msg(2),
                failed(MoveFailed::monitor_not_sent())},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.picture_away); }});
  r.push_back({"WritingMonitor/MonitorWritten of another write",
               picture_away(writing, asked),
               event::MonitorWritten{6, 1},
               {},
               writing});
  r.push_back({"WritingMonitor, nothing asked/MonitorWritten",
               picture_away(writing),
               event::MonitorWritten{7, 1},
               {},
               writing});
  {
    phase::Returning settling_back = waiting_write;
    settling_back.stage = ReturnStage::MonitorSettle;
    settling_back.deadline = T + 2000;
    r.push_back({"Returning/MonitorWritten ok",
                 in(waiting_write, asked),
                 event::MonitorWritten{7, 3},
                 {},
                 settling_back});
    r.push_back(
        {"Returning, peer done/MonitorWritten failed",
         in(write_peer_done, asked),
         event::MonitorWritten{7, 4},
         {press_button(), route(RouteStep::End, true), end_capture(true), home(Code::AsAsked)},
         phase::Idle{}});
  }

  // ---- Peer: Ready ----
  r.push_back({"AwaitingReady/Ready",
               in(awaiting),
               peer(peer::Ready{E}),
               {route(RouteStep::Begin), command::BeginCapture{true, true, true}},
               phase::StartingCapture{M, T + 1000},
               [](const Gate& g) { EXPECT_EQ(g.route_since, T); }});
  r.push_back({"AwaitingReady/Ready of another epoch",
               in(awaiting),
               peer(peer::Ready{E - 1}),
               {},
               awaiting});
  r.push_back({"AwaitingReady/Ready from another seat",
               in(awaiting),
               peer(peer::Ready{E}, B),
               {},
               awaiting});
  r.push_back({"StartingCapture/Ready", in(starting), peer(peer::Ready{E}), {}, starting});

  // ---- Peer: Refusal ----
  const MoveFailed refused = MoveFailed::refused(3, "x");
  r.push_back({"AwaitingReady/Refusal",
               in(awaiting),
               peer(peer::Refusal{E, 3, "x"}),
               {failed(refused)},
               phase::Idle{}});
  r.push_back({"StartingCapture/Refusal",
               in(starting),
               peer(peer::Refusal{E, 3, "x"}),
               {route(RouteStep::End), end_capture(false), abort_msg(2), failed(refused)},
               phase::Idle{}});
  r.push_back({"Activating again/Refusal", in(again), peer(peer::Refusal{E, 3, "x"}),
               ended_now(Code::StepFailed), phase::Idle{}});
  r.push_back({"Activating again, picture away/Refusal", picture_away(again_mm),
               peer(peer::Refusal{E, 3, "x"}), begin_return_mm,
               returning_mm(RouteEnded(Code::StepFailed), true)});
  {
    std::vector<GateCommand> cmds = {failed(refused)};
    cmds.insert(cmds.end(), begin_return_mm.begin(), begin_return_mm.end());
    r.push_back({"Settling, picture away/Refusal", picture_away(settling),
                 peer(peer::Refusal{E, 3, "x"}), cmds, returning_mm(RouteEnded(Code::StepFailed))});
  }
  r.push_back({"Activating/Refusal",
               in(activating),
               peer(peer::Refusal{E, 3, "x"}),
               {route(RouteStep::End), end_capture(false), abort_msg(2), failed(refused)},
               phase::Idle{}});
  r.push_back(
      {"Forwarding/Refusal", in(forwarding), peer(peer::Refusal{E, 3, "x"}), {}, forwarding});

  // ---- Peer: Active ----
  r.push_back(
      {"Activating/Active",
       in(activating, [](Gate& g) { g.route_since = T - 5; }),
       peer(peer::Active{E}),
       {route(RouteStep::Forward), renew(), note(note::Arrived{Moved{true, true, false}, A})},
       forwarding,
       [](const Gate& g) {
         EXPECT_FALSE(g.route_since);
         EXPECT_EQ(g.last_answer, T);
       }});
  r.push_back(
      {"Activating again/Active",
       in(again_mm),
       peer(peer::Active{E}),
       {route(RouteStep::Forward), renew(), note(note::ArrivedAgain{Moved{true, true, true}, A})},
       forwarding_mm});
  r.push_back({"Forwarding/Active", in(forwarding), peer(peer::Active{E}), {}, forwarding});

  // ---- Peer: Released ----
  r.push_back({"Returning/Released",
               in(waiting_peer),
               peer(peer::Released{E}),
               {route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
               phase::Idle{}});
  r.push_back({"Returning/Released of another epoch",
               in(waiting_peer),
               peer(peer::Released{E + 1}),
               {},
               waiting_peer});
  {
    phase::Returning done = waiting_write;
    done.peer_done = true;
    r.push_back({"Returning, monitor under way/Released",
                 in(waiting_write),
                 peer(peer::Released{E}),
                 {},
                 done});
  }

  // ---- Peer: Abort ----
  r.push_back({"CheckingKeys/Abort",
               in(checking),
               peer(peer::Abort{E, 4}),
               {failed(MoveFailed::gave_up(4))},
               phase::Idle{}});
  r.push_back({"AwaitingReady/Abort",
               in(awaiting),
               peer(peer::Abort{E, 5}),
               {failed(MoveFailed::gave_up(5))},
               phase::Idle{}});
  r.push_back({"Activating again/Abort locked", in(again), peer(peer::Abort{E, 6}),
               ended_now(RouteEnded(Code::PeerLocked, A)), phase::Idle{}});
  r.push_back({"StartingCapture/Abort",
               in(starting),
               peer(peer::Abort{E, 1}),
               {failed(MoveFailed::gave_up(1)), route(RouteStep::End), end_capture(false)},
               phase::Idle{}});
  {
    std::vector<GateCommand> cmds = {failed(MoveFailed::gave_up(4))};
    cmds.insert(cmds.end(), begin_return_mm.begin(), begin_return_mm.end());
    r.push_back({"Settling, picture away/Abort", picture_away(settling), peer(peer::Abort{E, 4}),
                 cmds, returning_mm(RouteEnded(Code::StepFailed))});
  }
  r.push_back({"Forwarding/Abort stopping", in(forwarding), peer(peer::Abort{E, 5}),
               ended_now(Code::PeerStopping), phase::Idle{}});
  r.push_back({"Forwarding/Abort of a reason this build does not know", in(forwarding),
               peer(peer::Abort{E, 0}), ended_now(Code::StepFailed), phase::Idle{}});
  r.push_back({"Reconnecting, picture away/Abort panic",
               picture_away(reconnecting_mm),
               peer(peer::Abort{E, 4}),
               {release(), write_monitor(kBackId, kHomeInput), route(RouteStep::End, true),
                end_capture(true), home(Code::PeerPanic)},
               phase::Idle{}});
  r.push_back({"Returning/Abort",
               in(waiting_peer),
               peer(peer::Abort{E, 2}),
               {route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
               phase::Idle{}});
  r.push_back({"Idle/Abort", in(phase::Idle{}), peer(peer::Abort{E, 4}), {}, phase::Idle{}});

  // ---- Peer: PanelWritten and others ----
  {
    phase::Returning settling_back = waiting_write;
    settling_back.stage = ReturnStage::MonitorSettle;
    settling_back.deadline = T + 2000;
    auto asked_of_seat = [](Gate& g) {
      g.monitor_write = MonitorWrite{WriteState::AskedOfSeat, 7, 8};
    };
    r.push_back({"Returning, seat asked/PanelWritten",
                 in(waiting_write, asked_of_seat),
                 peer(peer::PanelWritten{E, 1}),
                 {},
                 settling_back});
    r.push_back({"Returning, seat asked/PanelWritten of an unknown outcome",
                 in(waiting_write, asked_of_seat),
                 peer(peer::PanelWritten{E, 0}),
                 {press_button()},
                 [&] {
                   phase::Returning p = waiting_write;
                   p.stage = ReturnStage::MonitorDone;
                   return p;
                 }()});
    r.push_back({"Returning, local write asked/PanelWritten",
                 in(waiting_write, asked),
                 peer(peer::PanelWritten{E, 1}),
                 {},
                 waiting_write});
  }
  r.push_back({"Forwarding/other message", in(forwarding), peer(peer::Other{}), {}, forwarding});

  // ---- PeerKeys ----
  r.push_back({"Forwarding/PeerKeys taken",
               in(forwarding, [](Gate& g) { g.quiet_since = T - 5; }),
               event::PeerKeys{A, E, 2},
               {renew()},
               forwarding,
               [](const Gate& g) {
                 EXPECT_EQ(g.last_answer, T);
                 EXPECT_FALSE(g.quiet_since);
               }});
  r.push_back({"Forwarding/PeerKeys not taken",
               in(forwarding),
               event::PeerKeys{A, E, 3},
               {renew()},
               forwarding,
               [](const Gate& g) { EXPECT_EQ(g.quiet_since, T); }});
  r.push_back({"Forwarding, still quiet/PeerKeys not taken",
               in(forwarding, [](Gate& g) { g.quiet_since = T - 300; }),
               event::PeerKeys{A, E, 3},
               {renew()},
               forwarding,
               [](const Gate& g) { EXPECT_EQ(g.quiet_since, T - 300); }});
  r.push_back({"Forwarding, seat reports locked input/PeerKeys not taken",
               in(forwarding,
                  [](Gate& g) {
                    g.locked_capable = {A};
                    g.quiet_since = T - 300;
                  }),
               event::PeerKeys{A, E, 3},
               {renew()},
               forwarding,
               [](const Gate& g) { EXPECT_FALSE(g.quiet_since); }});
  r.push_back({"Forwarding/PeerKeys asks for Activate",
               in(forwarding),
               event::PeerKeys{A, E, 4},
               {activate()},
               forwarding});
  r.push_back({"Forwarding/PeerKeys of another epoch",
               in(forwarding),
               event::PeerKeys{A, E + 1, 2},
               {},
               forwarding});
  r.push_back({"Forwarding/PeerKeys from another seat",
               in(forwarding),
               event::PeerKeys{B, E, 2},
               {},
               forwarding});
  r.push_back({"Forwarding, seat gone/PeerKeys",
               in(forwarding, a_down),
               event::PeerKeys{A, E, 2},
               {},
               forwarding});
  r.push_back({"Forwarding, epoch past 32 bits/PeerKeys",
               in(forwarding, [](Gate& g) { g.epoch = (std::uint64_t{1} << 32) + E; }),
               event::PeerKeys{A, E, 2},
               {renew()},
               forwarding});
  r.push_back({"Reconnecting/PeerKeys",
               picture_away(reconnecting_mm),
               event::PeerKeys{A, E, 3},
               {activate()},
               phase::Activating{MM, T + 2000, true}});

  // ---- PeerUp ----
  r.push_back(
      {"Idle/PeerUp", in(phase::Idle{}), event::PeerUp{C}, {}, phase::Idle{}, [](const Gate& g) {
         EXPECT_TRUE(g.connected.contains(C));
       }});
  r.push_back({"Reconnecting/PeerUp of the seat",
               picture_away(reconnecting_mm, a_down),
               event::PeerUp{A},
               {activate()},
               phase::Activating{MM, T + 2000, true}});
  r.push_back({"Reconnecting/PeerUp of another seat",
               picture_away(reconnecting_mm, a_down),
               event::PeerUp{C},
               {},
               reconnecting_mm});

  // ---- PeerDown ----
  r.push_back({"CheckingKeys/PeerDown",
               in(checking),
               event::PeerDown{A, false},
               {failed(MoveFailed::link_lost())},
               phase::Idle{}});
  r.push_back({"AwaitingReady/PeerDown of another seat",
               in(awaiting),
               event::PeerDown{B, false},
               {},
               awaiting,
               [](const Gate& g) { EXPECT_FALSE(g.connected.contains(B)); }});
  r.push_back({"Activating again/PeerDown restarted", in(again), event::PeerDown{A, true},
               ended_now(RouteEnded(Code::PeerRestarted, A), false), phase::Idle{}});
  r.push_back({"StartingCapture/PeerDown",
               in(starting),
               event::PeerDown{A, false},
               {route(RouteStep::End), end_capture(false), failed(MoveFailed::link_lost())},
               phase::Idle{}});
  {
    phase::Returning back = returning_mm(RouteEnded(Code::PeerSilent));
    back.peer_done = true;
    r.push_back(
        {"Settling, picture away/PeerDown",
         picture_away(settling),
         event::PeerDown{A, false},
         {route(RouteStep::HoldBack), renew(), write_monitor(kBackId, kHomeInput), coming_home()},
         back});
  }
  r.push_back({"Forwarding/PeerDown", in(forwarding), event::PeerDown{A, false},
               ended_now(Code::PeerSilent, false), phase::Idle{}});
  r.push_back({"Forwarding, picture away/PeerDown",
               picture_away(forwarding_mm),
               event::PeerDown{A, false},
               {route(RouteStep::HoldBack), renew(), note(note::Reconnecting{A})},
               phase::Reconnecting{MM, T - 100 + 5000},
               [](const Gate& g) { EXPECT_EQ(g.route_since, T); }});
  r.push_back({"Returning/PeerDown",
               in(waiting_peer),
               event::PeerDown{A, false},
               {route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
               phase::Idle{}});
  r.push_back({"Reconnecting/PeerDown",
               picture_away(reconnecting_mm),
               event::PeerDown{A, false},
               {},
               reconnecting_mm});

  // ---- LeaseLapsed, ScreenLocked ----
  r.push_back({"Idle/LeaseLapsed", in(phase::Idle{}), event::LeaseLapsed{}, {}, phase::Idle{}});
  r.push_back({"Forwarding/LeaseLapsed", in(forwarding), event::LeaseLapsed{},
               ended_now(Code::Stalled), phase::Idle{}});
  r.push_back(
      {"AwaitingReady/ScreenLocked",
       in(awaiting),
       event::ScreenLocked{},
       {abort_msg(2), route(RouteStep::End, true), end_capture(true), home(Code::ScreenLocked)},
       phase::Idle{}});

  // ---- CaptureStopped ----
  r.push_back({"Idle with the guard pending/CaptureStopped",
               in(phase::Idle{}, [](Gate& g) { g.guard_release = T - 5; }),
               event::CaptureStopped{"gone"},
               {route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false)},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.guard_release); }});
  r.push_back(
      {"Idle/CaptureStopped", in(phase::Idle{}), event::CaptureStopped{"gone"}, {}, phase::Idle{}});
  r.push_back(
      {"AwaitingReady/CaptureStopped", in(awaiting), event::CaptureStopped{"gone"}, {}, awaiting});
  r.push_back({"Forwarding/CaptureStopped", in(forwarding), event::CaptureStopped{"gone"},
               ended_now(RouteEnded(Code::CaptureStopped, "gone")), phase::Idle{}});

  // ---- KeyNotSent ----
  r.push_back({"Forwarding/KeyNotSent", in(forwarding), event::KeyNotSent{"full"},
               ended_now(RouteEnded(Code::KeyNotSent, "full")), phase::Idle{}});
  r.push_back({"Activating/KeyNotSent", in(activating), event::KeyNotSent{"full"}, {}, activating});

  // ---- GuardKeyDown, GuardKeysUp ----
  r.push_back({"Idle/GuardKeyDown",
               in(phase::Idle{}, [](Gate& g) { g.guard_release = T - 300; }),
               event::GuardKeyDown{},
               {},
               phase::Idle{},
               [](const Gate& g) { EXPECT_EQ(g.guard_release, T); }});
  r.push_back({"Idle without guard/GuardKeyDown",
               in(phase::Idle{}),
               event::GuardKeyDown{},
               {},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.guard_release); }});
  r.push_back({"Idle/GuardKeysUp",
               in(phase::Idle{},
                  [](Gate& g) {
                    g.guard_release = T - 300;
                    g.guard_hold = T - 300;
                  }),
               event::GuardKeysUp{},
               {end_capture(false)},
               phase::Idle{},
               [](const Gate& g) {
                 EXPECT_FALSE(g.guard_release);
                 EXPECT_FALSE(g.guard_hold);
               }});
  r.push_back({"Idle, hold only/GuardKeysUp",
               in(phase::Idle{}, [](Gate& g) { g.guard_hold = T - 300; }),
               event::GuardKeysUp{},
               {},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.guard_hold); }});

  // ---- Sleeping, Woke ----
  r.push_back({"Idle/Sleeping", in(phase::Idle{}), event::Sleeping{}, {}, phase::Idle{}});
  r.push_back({"AwaitingReady/Sleeping",
               in(awaiting),
               event::Sleeping{},
               {abort_msg(1), failed(MoveFailed::slept())},
               phase::Idle{}});
  r.push_back({"CheckingKeys/Woke",
               in(checking),
               event::Woke{},
               {failed(MoveFailed::slept())},
               phase::Idle{}});
  r.push_back({"Forwarding, picture away/Sleeping",
               picture_away(forwarding_mm),
               event::Sleeping{},
               {release(), write_monitor(kBackId, kHomeInput), route(RouteStep::End, true),
                end_capture(true), home(Code::GoingToSleep)},
               phase::Idle{}});
  r.push_back({"Forwarding, picture away/Woke",
               picture_away(forwarding_mm),
               event::Woke{},
               {press_button(), release(), route(RouteStep::End, true), end_capture(true),
                home(Code::Slept)},
               phase::Idle{}});

  // ---- Tick ----
  r.push_back({"Activating, 30 s without the picture/Tick",
               picture_away(activating_mm, [](Gate& g) { g.route_since = T - 30'000; }),
               event::Tick{},
               {release(), write_monitor(kBackId, kHomeInput), route(RouteStep::End, true),
                end_capture(true), home(Code::PictureCeiling)},
               phase::Idle{}});
  r.push_back({"CheckingKeys, give up/Tick",
               in(phase::CheckingKeys{M, T, T}),
               event::Tick{},
               {failed(MoveFailed::keys_held())},
               phase::Idle{}});
  r.push_back({"CheckingKeys, recheck/Tick",
               in(phase::CheckingKeys{M, T + 1, T}),
               event::Tick{},
               {check_keys()},
               phase::CheckingKeys{M, T + 1, T + 30}});
  r.push_back({"CheckingKeys/Tick", in(checking), event::Tick{}, {}, checking});
  r.push_back({"AwaitingReady, no answer/Tick",
               in(phase::AwaitingReady{M, T, false}),
               event::Tick{},
               {abort_msg(2), failed(MoveFailed::no_answer())},
               phase::Idle{}});
  r.push_back({"StartingCapture/Tick", in(starting), event::Tick{}, {renew()}, starting});
  r.push_back({"StartingCapture, too long/Tick",
               in(phase::StartingCapture{M, T}),
               event::Tick{},
               {renew(), route(RouteStep::End), end_capture(false), abort_msg(2),
                failed(MoveFailed::capture_failed("it did not start within a second"))},
               phase::Idle{}});
  r.push_back({"WritingMonitor, no outcome/Tick",
               picture_away(phase::WritingMonitor{MM, T}, asked),
               event::Tick{},
               {renew()},
               phase::Settling{MM, T + 2000},
               [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::Done); }});
  r.push_back({"Settling, settled/Tick",
               picture_away(phase::Settling{MM, T}),
               event::Tick{},
               {renew(), activate()},
               phase::Activating{MM, T + 2000, false}});
  r.push_back({"Activating again, no answer/Tick", in(phase::Activating{M, T, true}), event::Tick{},
               [] {
                 std::vector<GateCommand> c = {renew()};
                 auto rest = ended_now(Code::PeerSilent);
                 c.insert(c.end(), rest.begin(), rest.end());
                 return c;
               }(),
               phase::Idle{}});
  {
    std::vector<GateCommand> cmds = {renew()};
    cmds.insert(cmds.end(), begin_return_mm.begin(), begin_return_mm.end());
    r.push_back({"Activating again, picture away, no answer/Tick",
                 picture_away(phase::Activating{MM, T, true}), event::Tick{}, cmds,
                 returning_mm(RouteEnded(Code::PeerSilent), true)});
    std::vector<GateCommand> failing = {renew(), failed(MoveFailed::no_answer())};
    failing.insert(failing.end(), begin_return_mm.begin(), begin_return_mm.end());
    r.push_back({"Activating, picture away, no answer/Tick",
                 picture_away(phase::Activating{MM, T, false}), event::Tick{}, failing,
                 returning_mm(RouteEnded(Code::StepFailed))});
  }
  r.push_back({"Activating, no answer/Tick",
               in(phase::Activating{M, T, false}),
               event::Tick{},
               {renew(), failed(MoveFailed::no_answer()), route(RouteStep::End), end_capture(false),
                abort_msg(2)},
               phase::Idle{}});
  r.push_back({"Forwarding, seat silent/Tick",
               in(forwarding, [](Gate& g) { g.last_answer = T - 1300; }), event::Tick{},
               ended_now(Code::PeerSilent), phase::Idle{}});
  r.push_back({"Forwarding, seat took no key for a second/Tick",
               in(forwarding, [](Gate& g) { g.quiet_since = T - 1000; }), event::Tick{},
               ended_now(RouteEnded(Code::PeerPaused, A)), phase::Idle{}});
  r.push_back({"Forwarding/Tick",
               in(forwarding, [](Gate& g) { g.quiet_since = T - 999; }),
               event::Tick{},
               {},
               forwarding});
  {
    phase::Returning back = returning_mm(RouteEnded(Code::PeerSilent), true);
    back.peer_done = true;
    r.push_back({"Reconnecting, waited enough/Tick",
                 picture_away(phase::Reconnecting{MM, T}, a_down),
                 event::Tick{},
                 {renew(), route(RouteStep::HoldBack), renew(), write_monitor(kBackId, kHomeInput),
                  coming_home()},
                 back});
  }
  {
    phase::Returning write_late = waiting_write;
    write_late.deadline = T;
    phase::Returning settle_next = waiting_write;
    settle_next.stage = ReturnStage::MonitorSettle;
    settle_next.deadline = T + 2000;
    r.push_back({"Returning, monitor write without answer/Tick",
                 in(write_late, asked),
                 event::Tick{},
                 {renew(), press_button()},
                 settle_next,
                 [](const Gate& g) { EXPECT_EQ(g.monitor_write.state, WriteState::Done); }});
    phase::Returning settled = waiting_write;
    settled.stage = ReturnStage::MonitorSettle;
    settled.deadline = T;
    settled.peer_done = true;
    r.push_back({"Returning, settled, peer done/Tick",
                 in(settled),
                 event::Tick{},
                 {renew(), route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
                 phase::Idle{}});
    phase::Returning peer_late = waiting_peer;
    peer_late.peer_deadline = T;
    r.push_back({"Returning, the seat never answered/Tick",
                 in(peer_late),
                 event::Tick{},
                 {renew(), route(RouteStep::End, false), end_capture(false), home(Code::AsAsked)},
                 phase::Idle{}});
    r.push_back({"Returning/Tick", in(waiting_peer), event::Tick{}, {renew()}, waiting_peer});
  }
  r.push_back({"Idle, guard released/Tick",
               in(phase::Idle{}, [](Gate& g) { g.guard_release = T - 400; }),
               event::Tick{},
               {route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false)},
               phase::Idle{},
               [](const Gate& g) { EXPECT_FALSE(g.guard_release); }});
  r.push_back({"Idle, guard held too long/Tick",
               in(phase::Idle{},
                  [](Gate& g) {
                    g.guard_release = T - 100;
                    g.guard_hold = T - 30'000;
                  }),
               event::Tick{},
               {route(RouteStep::ClearGuard, false, std::nullopt), end_capture(false)},
               phase::Idle{},
               [](const Gate& g) {
                 EXPECT_FALSE(g.guard_release);
                 EXPECT_FALSE(g.guard_hold);
               }});
  r.push_back({"Idle, guard not yet due/Tick",
               in(phase::Idle{}, [](Gate& g) { g.guard_release = T - 399; }),
               event::Tick{},
               {},
               phase::Idle{},
               [](const Gate& g) { EXPECT_EQ(g.guard_release, T - 399); }});
  return r;
}

TEST(GateTable, EveryPhaseAndEventRow) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    Gate g = base();
    row.setup(g);
    std::vector<GateCommand> commands;
    g.step(row.event, T, commands);
    EXPECT_TRUE(commands == row.commands)
        << "got " << describe(commands) << "\nwanted " << describe(row.commands);
    EXPECT_TRUE(g.phase == row.next)
        << "got " << describe(g.phase) << "\nwanted " << describe(row.next);
    EXPECT_EQ(g.last_event_ms, T);
    if (row.check) row.check(g);
  }
}

}  // namespace
