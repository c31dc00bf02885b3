#pragma once

// The pieces the gate's table tests share: seats, the move under test, commands written
// briefly, the base gate, the phases a row starts from and the row runner.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gate_describe.hpp"
#include "kr_core/gate.hpp"

namespace gate_table {

using namespace kr_core::gate;
using gate_test::describe;
using kr_core::id::SeatId;
using Code = RouteEnded::Code;

inline SeatId seat(std::uint8_t n) {
  SeatId::Bytes bytes{};
  bytes[0] = n;
  return SeatId(bytes);
}

inline const SeatId A = seat(1);
inline const SeatId B = seat(2);
inline const SeatId C = seat(3);

inline constexpr std::uint64_t T = 100'000;  // the time of the step under test
inline constexpr std::uint64_t E = 5;        // the epoch of the move under way
inline constexpr std::uint8_t kHomeInput = 0x0f;
inline constexpr std::uint8_t kTargetInput = 0x11;

// A move to `to`; with `monitor` the shared monitor moves too (settle 2 s) in the given mode.
inline Move move_to(SeatId to, bool monitor = false, std::uint8_t mode = 0) {
  Move m;
  if (monitor) m.settle = SettleTime{2, 0};
  m.monitor_mode = mode;
  m.monitor_input = kHomeInput;
  m.target_input = kTargetInput;
  m.seat = to;
  return m;
}

inline const Move M = move_to(A);
inline const Move MM = move_to(A, true);
inline const Move MB = move_to(B);

// Commands, briefly.
inline GateCommand send(OutMessage m, SeatId to = A) {
  return command::Send{std::move(m), to};
}
inline GateCommand release() {
  return send(out::Release{E});
}
inline GateCommand abort_msg(std::uint8_t reason) {
  return send(out::Abort{E, reason});
}
inline GateCommand activate() {
  return send(out::Activate{E, LockKeys{1, 0}});
}
inline GateCommand route(RouteStep step, bool guard = false, std::optional<SeatId> s = A) {
  return command::Route{step, guard, s};
}
inline GateCommand renew() {
  return command::RenewLease{};
}
inline GateCommand check_keys() {
  return command::CheckKeys{};
}
inline GateCommand end_capture(bool guard) {
  return command::EndCapture{guard};
}
inline GateCommand write_monitor(std::uint32_t id, std::uint8_t code) {
  return command::WriteMonitor{id, code};
}
inline GateCommand note(RouteNote n) {
  return command::Note{std::move(n)};
}
inline GateCommand failed(MoveFailed why, SeatId s = A) {
  return note(note::Failed{std::move(why), s});
}
inline GateCommand home(RouteEnded why) {
  return note(note::Home{std::move(why)});
}
inline GateCommand home(Code code) {
  return home(RouteEnded(code));
}
inline GateCommand coming_home(SeatId s = A) {
  return note(note::ComingHome{s});
}
inline GateCommand press_button() {
  return note(note::PressMonitorButton{});
}

// The write id of the switch back: the base gate has handed out ids up to 7.
inline constexpr std::uint32_t kBackId = 8;

// The commands of *end now* for a route to A whose monitor does not move.
inline std::vector<GateCommand> ended_now(RouteEnded why, bool told = true) {
  std::vector<GateCommand> out;
  if (told) out.push_back(release());
  out.insert(out.end(), {route(RouteStep::End, true), end_capture(true), home(std::move(why))});
  return out;
}
inline std::vector<GateCommand> ended_now(Code code, bool told = true) {
  return ended_now(RouteEnded(code), told);
}

inline phase::Returning returning(RouteEnded why, ReturnStage stage = ReturnStage::MonitorDone,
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
inline Gate base() {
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

inline Setup in(GatePhase p, Setup more = nullptr) {
  return [p, more](Gate& g) {
    g.phase = p;
    if (more) more(g);
  };
}
inline Setup picture_away(GatePhase p, Setup more = nullptr) {
  return in(p, [more](Gate& g) {
    g.picture_away = true;
    if (more) more(g);
  });
}
inline void a_down(Gate& g) {
  g.connected.erase(A);
}
inline void asked(Gate& g) {
  g.monitor_write = MonitorWrite{WriteState::Asked, 7, 8};
}

inline GateEvent peer(PeerMessage m, SeatId from = A) {
  return event::Peer{std::move(m), from};
}

// The phases of a move under way that many rows start from or end in.
inline const phase::CheckingKeys checking{M, T + 500, T + 20};
inline const phase::AwaitingReady awaiting{M, T + 500, true};
inline const phase::StartingCapture starting{M, T + 500};
inline const phase::StartingCapture starting_mm{MM, T + 500};
inline const phase::WritingMonitor writing{MM, T + 500};
inline const phase::Settling settling{MM, T + 500};
inline const phase::Activating activating{M, T + 500, false};
inline const phase::Activating activating_mm{MM, T + 500, false};
inline const phase::Activating again{M, T + 500, true};
inline const phase::Activating again_mm{MM, T + 500, true};
inline const phase::Forwarding forwarding{M};
inline const phase::Forwarding forwarding_mm{MM};
inline const phase::Reconnecting reconnecting_mm{MM, T + 500};

inline const phase::Returning waiting_peer = returning(RouteEnded(Code::AsAsked));
inline const phase::Returning waiting_write =
    returning(RouteEnded(Code::AsAsked), ReturnStage::MonitorWrite, T + 500, 2000);
inline const phase::Returning write_peer_done = [] {
  phase::Returning r = waiting_write;
  r.peer_done = true;
  r.guarded = true;
  return r;
}();

// *begin returning* from a route to A whose monitor moved (mode 0), seat told.
inline phase::Returning returning_mm(RouteEnded why, bool guarded = false) {
  phase::Returning r = returning(std::move(why), ReturnStage::MonitorWrite, T + 1000, 2000);
  r.guarded = guarded;
  return r;
}
inline const std::vector<GateCommand> begin_return_mm = {
    route(RouteStep::HoldBack), renew(), release(), write_monitor(kBackId, kHomeInput),
    coming_home()};

// Steps the base gate, set up as each row says, through the row's event and checks the
// commands, the phase and the row's own check.
inline void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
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

}  // namespace gate_table
