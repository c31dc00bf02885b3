#include "kr_core/gate/gate.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "kr_core/gate/word.hpp"
#include "kr_core/overload.hpp"

namespace kr_core::gate {

std::uint64_t SettleTime::ms_capped(std::uint64_t cap_ms) const {
  std::uint64_t whole = secs > cap_ms / 1000 ? cap_ms : secs * 1000;
  return std::min(cap_ms, add_ms(whole, nanos / 1'000'000));
}

namespace {

constexpr std::uint64_t kKeysGiveUpMs = 1500;
constexpr std::uint64_t kKeysRecheckMs = 30;
constexpr std::uint64_t kReadyWaitMs = 1000;
constexpr std::uint64_t kCaptureWaitMs = 1000;
constexpr std::uint64_t kMonitorWaitMs = 1000;
constexpr std::uint64_t kPanelWaitMs = 2000;
constexpr std::uint64_t kActivateWaitMs = 2000;
constexpr std::uint64_t kSettleCapMs = 12000;
constexpr std::uint64_t kPeerDoneWaitMs = 1000;
constexpr std::uint64_t kAnswerSilenceMs = 1300;
constexpr std::uint64_t kQuietMs = 1000;
constexpr std::uint64_t kReconnectMs = 5000;
constexpr std::uint64_t kPictureCeilingMs = 30000;
constexpr std::uint64_t kGuardReleaseMs = 400;
constexpr std::uint64_t kGuardHoldMs = 30000;
// The engine's lease is 1500 ms; a Tick at least every 250 ms renews it in time.
constexpr std::uint64_t kRenewEveryMs = 250;

constexpr const char* kCaptureTimeout = "it did not start within a second";

// Monitor outcomes 0 (the write went out, unconfirmed), 1 and 3 let the move go on; 2 and
// every value from 4 up (including outcomes this build does not know) are failures.
bool monitor_outcome_ok(std::uint8_t outcome) {
  return outcome == 0 || outcome == 1 || outcome == 3;
}

using kr_core::Overload;

// The move carried by a phase, if it carries one.
const Move* move_of(const GatePhase& p) {
  return std::visit(
      [](const auto& ph) -> const Move* {
        if constexpr (requires { ph.move; }) {
          return &ph.move;
        } else {
          return nullptr;
        }
      },
      p);
}

// One step of the gate: the record, the time and the command list it appends to.
class Step {
 public:
  Step(Gate& gate, std::uint64_t now, std::vector<GateCommand>& out)
      : g_(gate), now_(now), out_(out) {}

  void handle(const GateEvent& e) {
    std::visit(Overload{
                   [&](const event::Move& ev) { on_move(ev.move); },
                   [&](const event::Home&) { on_home(); },
                   [&](const event::Panic&) { on_panic(); },
                   [&](const event::KeysState& ev) { on_keys_state(ev); },
                   [&](const event::CaptureStarted& ev) { on_capture_started(ev); },
                   [&](const event::MonitorWritten& ev) { on_monitor_written(ev); },
                   [&](const event::Peer& ev) { on_peer(ev); },
                   [&](const event::PeerKeys& ev) { on_peer_keys(ev); },
                   [&](const event::PeerUp& ev) { on_peer_up(ev.seat); },
                   [&](const event::PeerDown& ev) { on_peer_down(ev); },
                   [&](const event::LeaseLapsed&) {
                     if (!idle()) end_now(RouteEnded(RouteEnded::Code::Stalled));
                   },
                   [&](const event::CaptureStopped& ev) { on_capture_stopped(ev.text); },
                   [&](const event::ScreenLocked&) {
                     if (!idle()) end_now(RouteEnded(RouteEnded::Code::ScreenLocked));
                   },
                   [&](const event::GuardKeyDown&) {
                     if (g_.guard_release) g_.guard_release = now_;
                   },
                   [&](const event::GuardKeysUp&) { on_guard_keys_up(); },
                   [&](const event::KeyNotSent& ev) {
                     if (is<phase::Forwarding>()) {
                       end_now(RouteEnded(RouteEnded::Code::KeyNotSent, ev.text));
                     }
                   },
                   [&](const event::Sleeping&) { on_sleep(false); },
                   [&](const event::Woke&) { on_sleep(true); },
                   [&](const event::Tick&) { on_tick(); },
               },
               e);
  }

 private:
  // ---- small helpers ----

  template <class P>
  bool is() const {
    return std::holds_alternative<P>(g_.phase);
  }
  template <class P>
  P& as() {
    return std::get<P>(g_.phase);
  }
  bool idle() const { return is<phase::Idle>(); }

  std::uint64_t after(std::uint64_t ms) const { return add_ms(now_, ms); }

  // The seat of the phase's move, already while the keys are checked, or the seat kept while
  // returning.
  std::optional<id::SeatId> route_seat() const {
    if (const auto* c = std::get_if<phase::CheckingKeys>(&g_.phase)) return c->move.seat;
    return aimed_seat(g_.phase);
  }

  bool connected(const id::SeatId& seat) const { return g_.connected.contains(seat); }
  bool picture_away_not_back() const { return g_.picture_away && !g_.picture_back; }

  // A message to a seat that is not connected is left out; the rest of the step goes on.
  bool send(OutMessage message, const id::SeatId& to) {
    if (!connected(to)) return false;
    out_.push_back(command::Send{std::move(message), to});
    return true;
  }
  void note(RouteNote n) { out_.push_back(command::Note{std::move(n)}); }
  void failed(MoveFailed why, const id::SeatId& seat) { note(note::Failed{std::move(why), seat}); }
  void route(RouteStep step, bool guard = false) {
    out_.push_back(command::Route{step, guard, route_seat()});
  }
  void renew() { out_.emplace_back(std::in_place_type<command::RenewLease>); }
  void end_capture(bool guard) { out_.push_back(command::EndCapture{guard}); }
  void activate(const id::SeatId& seat) { send(out::Activate{g_.epoch, g_.lock_keys}, seat); }

  void enter_idle() {
    g_.phase = phase::Idle{};
    g_.route_since.reset();
  }

  // ---- shared procedures ----

  void release_and_abort(const id::SeatId& seat, std::uint8_t reason) {
    route(RouteStep::End, false);
    end_capture(false);
    send(out::Abort{g_.epoch, reason}, seat);
    enter_idle();
  }

  void finish_at_home(RouteEnded reason, bool guard_if_keyboard) {
    bool guard = guard_if_keyboard && g_.move_keys.keyboard;
    route(RouteStep::End, guard);
    end_capture(guard);
    if (guard) {
      g_.guard_release = now_;
      g_.guard_hold = now_;
    } else {
      g_.guard_release.reset();
      g_.guard_hold.reset();
    }
    g_.quiet_since.reset();
    enter_idle();
    note(note::Home{std::move(reason)});
  }

  struct SwitchBack {
    bool started = false;
    std::uint64_t deadline = 0;
  };

  SwitchBack switch_monitor_back(const std::optional<id::SeatId>& seat, const Move& m) {
    if (!g_.picture_away || g_.picture_back) return {};
    g_.picture_back = true;
    switch (m.monitor_mode) {
      case 0: {
        g_.monitor_write.write_id = g_.monitor_write.next_write_id++;
        g_.monitor_write.state = WriteState::Asked;
        out_.push_back(command::WriteMonitor{g_.monitor_write.write_id, m.monitor_input});
        return {true, after(kMonitorWaitMs)};
      }
      case 1:
        if (seat && connected(*seat)) {
          g_.monitor_write.state = WriteState::AskedOfSeat;
          send(out::PanelWrite{g_.epoch, m.monitor_input}, *seat);
          return {true, after(kPanelWaitMs)};
        }
        return {};
      default:
        note(note::PressMonitorButton{});
        return {};
    }
  }

  void end_now(RouteEnded reason) {
    std::optional<id::SeatId> seat = route_seat();
    if (seat && connected(*seat)) {
      if (is<phase::AwaitingReady>() || is<phase::StartingCapture>()) {
        bool panic = reason.code() == RouteEnded::Code::PanicChord;
        send(out::Abort{g_.epoch, panic ? kAbortPanic : kAbortFailed}, *seat);
      } else {
        send(out::Release{g_.epoch}, *seat);
      }
    }
    if (const Move* m = move_of(g_.phase); m && m->settle) {
      Move copy = *m;
      switch_monitor_back(copy.seat, copy);
    }
    finish_at_home(std::move(reason), true);
  }

  void begin_returning(RouteEnded reason, bool guarded, std::optional<Move> queued) {
    const Move* pm = move_of(g_.phase);
    assert(pm != nullptr);
    Move m = *pm;
    route(RouteStep::HoldBack);
    renew();
    if (!g_.route_since) g_.route_since = now_;
    bool told = send(out::Release{g_.epoch}, m.seat);

    phase::Returning r;
    r.settle_ms = m.settle ? m.settle->ms_capped(kSettleCapMs) : 0;
    if (m.settle) {
      SwitchBack sw = switch_monitor_back(m.seat, m);
      if (sw.started) {
        r.stage = ReturnStage::MonitorWrite;
        r.deadline = sw.deadline;
      } else if (m.monitor_mode == 1 && g_.picture_away && !told) {
        r.stage = ReturnStage::MonitorSettle;
        r.deadline = after(r.settle_ms);
      }
    }
    r.reason = std::move(reason);
    r.queued = std::move(queued);
    r.seat = m.seat;
    r.peer_deadline = after(kPeerDoneWaitMs);
    r.peer_done = !told;
    r.guarded = guarded;
    g_.phase = std::move(r);
    note(note::ComingHome{m.seat});
    returning_check();
  }

  void returning_check() {
    auto& r = as<phase::Returning>();
    bool monitor_free = r.stage == ReturnStage::MonitorDone || (r.queued && !r.queued->settle);
    if (!r.peer_done || !monitor_free) return;
    std::optional<Move> queued = std::move(r.queued);
    RouteEnded reason = r.reason;
    bool guarded = r.guarded;
    finish_at_home(std::move(reason), guarded);
    if (queued) on_move(*queued);
  }

  // The Activating-with-again answer to a failure: end now, or come home through Returning
  // while the picture is still away.
  void end_or_return_guarded(RouteEnded reason) {
    if (picture_away_not_back()) {
      begin_returning(std::move(reason), true, std::nullopt);
    } else {
      end_now(std::move(reason));
    }
  }

  // ---- events ----

  void on_move(const Move& m) {
    std::visit(Overload{
                   [&](phase::Idle&) {
                     if (!connected(m.seat)) {
                       failed(MoveFailed::offline(), m.seat);
                       return;
                     }
                     g_.epoch = g_.next_epoch++;
                     g_.move_keys = MoveKeys{m.keyboard, m.mouse};
                     g_.picture_away = false;
                     g_.picture_back = false;
                     g_.guard_hold.reset();
                     if (g_.guard_release) {
                       g_.guard_release.reset();
                       route(RouteStep::ClearGuard);
                       end_capture(false);
                     }
                     g_.phase = phase::CheckingKeys{m, after(kKeysGiveUpMs), after(kKeysRecheckMs)};
                     note(note::Moving{m.seat});
                     out_.push_back(command::CheckKeys{});
                   },
                   [&](phase::Forwarding& f) {
                     if (m.same_request(f.move)) {
                       on_home();
                     } else {
                       begin_returning(RouteEnded(RouteEnded::Code::AsAsked), false, m);
                     }
                   },
                   [&](phase::Reconnecting&) {
                     begin_returning(RouteEnded(RouteEnded::Code::AsAsked), false, m);
                   },
                   [&](phase::Returning& r) {
                     r.queued = m;
                     returning_check();
                   },
                   [&](auto& ph) {  // CheckingKeys to Activating
                     if (!m.same_request(ph.move)) failed(MoveFailed::busy(), m.seat);
                   },
               },
               g_.phase);
  }

  void on_home() {
    std::visit(Overload{
                   [&](phase::Idle&) { note(note::AlreadyHere{}); },
                   [&](phase::CheckingKeys& p) {
                     id::SeatId seat = p.move.seat;
                     enter_idle();
                     note(note::CalledOff{seat});
                   },
                   [&](phase::AwaitingReady& p) {
                     id::SeatId seat = p.move.seat;
                     send(out::Abort{g_.epoch, kAbortCalledOff}, seat);
                     enter_idle();
                     note(note::CalledOff{seat});
                   },
                   [&](phase::StartingCapture& p) { abandon_as_asked(p.move.seat); },
                   [&](phase::Activating& p) {
                     if (!g_.picture_away && !p.move.settle) {
                       abandon_as_asked(p.move.seat);
                     } else {
                       begin_returning(RouteEnded(RouteEnded::Code::AsAsked), false, std::nullopt);
                     }
                   },
                   [&](phase::Returning& r) { r.queued.reset(); },
                   [&](auto&) {  // WritingMonitor, Settling, Forwarding, Reconnecting
                     begin_returning(RouteEnded(RouteEnded::Code::AsAsked), false, std::nullopt);
                   },
               },
               g_.phase);
  }

  void abandon_as_asked(id::SeatId seat) {
    release_and_abort(seat, kAbortCalledOff);
    note(note::Home{RouteEnded(RouteEnded::Code::AsAsked)});
  }

  void on_panic() {
    if (idle()) return;
    if (is<phase::CheckingKeys>() || is<phase::AwaitingReady>()) {
      on_home();
      return;
    }
    end_now(RouteEnded(RouteEnded::Code::PanicChord));
  }

  void on_keys_state(const event::KeysState& ev) {
    auto* p = std::get_if<phase::CheckingKeys>(&g_.phase);
    if (p == nullptr) return;
    if (const auto* error = std::get_if<std::string>(&ev.answer)) {
      id::SeatId seat = p->move.seat;
      enter_idle();
      failed(MoveFailed::capture_failed(*error), seat);
      return;
    }
    if (!std::get<bool>(ev.answer)) return;  // the next check comes with Tick
    Move m = p->move;
    send(out::Prepare{g_.epoch, m.keyboard, m.mouse, m.settle.has_value(), g_.pointer_accelerated},
         m.seat);
    g_.last_answer = now_;
    g_.phase = phase::AwaitingReady{m, after(kReadyWaitMs), g_.pointer_accelerated};
  }

  void on_capture_started(const event::CaptureStarted& ev) {
    auto* p = std::get_if<phase::StartingCapture>(&g_.phase);
    if (p == nullptr) return;
    Move m = p->move;
    if (const auto* error = std::get_if<std::string>(&ev.outcome)) {
      release_and_abort(m.seat, kAbortFailed);
      failed(MoveFailed::capture_failed(*error), m.seat);
      return;
    }
    g_.lock_keys = std::get<LockKeys>(ev.outcome);
    if (!m.settle) {
      activate(m.seat);
      g_.phase = phase::Activating{m, after(kActivateWaitMs), false};
      return;
    }
    g_.monitor_write.write_id = g_.monitor_write.next_write_id++;
    g_.monitor_write.state = WriteState::Asked;
    out_.push_back(command::WriteMonitor{g_.monitor_write.write_id, m.target_input});
    g_.picture_away = true;
    g_.phase = phase::WritingMonitor{m, after(kMonitorWaitMs)};
  }

  void on_monitor_written(const event::MonitorWritten& ev) {
    if (g_.monitor_write.state != WriteState::Asked || g_.monitor_write.write_id != ev.write_id) {
      return;
    }
    monitor_outcome(ev.outcome);
  }

  void monitor_outcome(std::uint8_t outcome) {
    g_.monitor_write.state = WriteState::Done;
    bool ok = monitor_outcome_ok(outcome);
    if (auto* p = std::get_if<phase::WritingMonitor>(&g_.phase)) {
      Move m = p->move;
      if (!ok) {
        g_.picture_away = false;
        release_and_abort(m.seat, kAbortFailed);
        failed(MoveFailed::monitor_not_sent(), m.seat);
      } else {
        std::uint64_t settle = m.settle ? m.settle->ms_capped(kSettleCapMs) : 0;
        g_.phase = phase::Settling{m, after(settle)};
      }
      return;
    }
    if (auto* r = std::get_if<phase::Returning>(&g_.phase)) {
      if (r->stage != ReturnStage::MonitorWrite) return;
      if (!ok) {
        r->stage = ReturnStage::MonitorDone;
        note(note::PressMonitorButton{});
      } else {
        r->stage = ReturnStage::MonitorSettle;
        r->deadline = after(r->settle_ms);
      }
      returning_check();
    }
  }

  // The route seat's Abort reason as the reason a route ended.
  static RouteEnded abort_route_end(std::uint8_t reason, const id::SeatId& seat) {
    switch (reason) {
      case 6:
        return RouteEnded(RouteEnded::Code::PeerLocked, seat);
      case 5:
        return RouteEnded(RouteEnded::Code::PeerStopping);
      case 4:
        return RouteEnded(RouteEnded::Code::PeerPanic);
      default:
        return RouteEnded(RouteEnded::Code::StepFailed);
    }
  }

  void on_peer(const event::Peer& ev) {
    // Answers from any seat but the route's are ignored, as are those of another epoch.
    std::optional<id::SeatId> seat = route_seat();
    if (!seat || *seat != ev.from) return;
    std::visit(
        Overload{
            [&](const peer::Ready& msg) {
              if (msg.epoch == g_.epoch) on_ready();
            },
            [&](const peer::Refusal& msg) {
              if (msg.epoch == g_.epoch) on_refusal(msg, *seat);
            },
            [&](const peer::Active& msg) {
              if (msg.epoch == g_.epoch) on_active(*seat);
            },
            [&](const peer::Released& msg) {
              if (msg.epoch != g_.epoch) return;
              if (auto* r = std::get_if<phase::Returning>(&g_.phase)) {
                r->peer_done = true;
                returning_check();
              }
            },
            [&](const peer::Abort& msg) {
              if (msg.epoch == g_.epoch) on_abort(msg.reason, *seat);
            },
            [&](const peer::PanelWritten& msg) {
              if (msg.epoch == g_.epoch && g_.monitor_write.state == WriteState::AskedOfSeat) {
                monitor_outcome(msg.outcome);
              }
            },
            [&](const peer::Other&) {},
        },
        ev.message);
  }

  void on_ready() {
    auto* p = std::get_if<phase::AwaitingReady>(&g_.phase);
    if (p == nullptr) return;
    Move m = p->move;
    bool accelerated = p->pointer_accelerated;
    route(RouteStep::Begin);
    out_.push_back(command::BeginCapture{accelerated, m.keyboard, m.mouse});
    g_.route_since = now_;
    g_.phase = phase::StartingCapture{m, after(kCaptureWaitMs)};
  }

  void on_refusal(const peer::Refusal& msg, const id::SeatId& seat) {
    MoveFailed why = MoveFailed::refused(msg.reason, msg.detail);
    if (is<phase::AwaitingReady>()) {
      enter_idle();
      failed(std::move(why), seat);
    } else if (is<phase::StartingCapture>()) {
      release_and_abort(seat, kAbortFailed);
      failed(std::move(why), seat);
    } else if (auto* a = std::get_if<phase::Activating>(&g_.phase); a && a->again) {
      end_or_return_guarded(RouteEnded(RouteEnded::Code::StepFailed));
    } else if (is<phase::WritingMonitor>() || is<phase::Settling>() || is<phase::Activating>()) {
      if (g_.picture_away) {
        failed(std::move(why), seat);
        begin_returning(RouteEnded(RouteEnded::Code::StepFailed), false, std::nullopt);
      } else {
        release_and_abort(seat, kAbortFailed);
        failed(std::move(why), seat);
      }
    }
  }

  void on_active(const id::SeatId& seat) {
    auto* a = std::get_if<phase::Activating>(&g_.phase);
    if (a == nullptr) return;
    Move m = a->move;
    bool again = a->again;
    route(RouteStep::Forward);
    renew();
    g_.route_since.reset();
    g_.quiet_since.reset();
    g_.last_answer = now_;
    g_.phase = phase::Forwarding{m};
    Moved moved{m.keyboard, m.mouse, m.settle.has_value()};
    if (again) {
      note(note::ArrivedAgain{moved, seat});
    } else {
      note(note::Arrived{moved, seat});
    }
  }

  void on_abort(std::uint8_t reason, const id::SeatId& seat) {
    RouteEnded ended = abort_route_end(reason, seat);
    MoveFailed why = MoveFailed::gave_up(reason);
    if (is<phase::CheckingKeys>() || is<phase::AwaitingReady>()) {
      enter_idle();
      failed(std::move(why), seat);
    } else if (auto* a = std::get_if<phase::Activating>(&g_.phase); a && a->again) {
      end_or_return_guarded(std::move(ended));
    } else if (is<phase::StartingCapture>() || is<phase::WritingMonitor>() ||
               is<phase::Settling>() || is<phase::Activating>()) {
      failed(std::move(why), seat);
      if (picture_away_not_back()) {
        begin_returning(RouteEnded(RouteEnded::Code::StepFailed), false, std::nullopt);
      } else {
        route(RouteStep::End, false);
        end_capture(false);
        enter_idle();
      }
    } else if (is<phase::Forwarding>() || is<phase::Reconnecting>()) {
      end_now(std::move(ended));
    } else if (auto* r = std::get_if<phase::Returning>(&g_.phase)) {
      r->peer_done = true;
      returning_check();
    }
  }

  void on_peer_keys(const event::PeerKeys& ev) {
    std::optional<id::SeatId> seat = route_seat();
    if (!seat || *seat != ev.seat || !connected(ev.seat)) return;
    if (static_cast<std::uint32_t>(g_.epoch) != ev.epoch) return;
    if (is<phase::Forwarding>()) {
      switch (ev.state) {
        case 2:
          g_.last_answer = now_;
          renew();
          g_.quiet_since.reset();
          break;
        case 3:
          g_.last_answer = now_;
          renew();
          if (g_.locked_capable.contains(ev.seat)) {
            g_.quiet_since.reset();
          } else if (!g_.quiet_since) {
            g_.quiet_since = now_;
          }
          break;
        case 4:
          g_.quiet_since.reset();
          activate(ev.seat);
          break;
        default:
          break;
      }
    } else if (auto* r = std::get_if<phase::Reconnecting>(&g_.phase)) {
      if (ev.state >= 2 && ev.state <= 4) activate_again(r->move);
    }
  }

  void activate_again(Move m) {
    activate(m.seat);
    g_.phase = phase::Activating{std::move(m), after(kActivateWaitMs), true};
  }

  void on_peer_up(const id::SeatId& seat) {
    g_.connected.insert(seat);
    if (auto* r = std::get_if<phase::Reconnecting>(&g_.phase); r && r->move.seat == seat) {
      activate_again(r->move);
    }
  }

  void on_peer_down(const event::PeerDown& ev) {
    g_.connected.erase(ev.seat);
    std::optional<id::SeatId> seat = route_seat();
    if (!seat || *seat != ev.seat) return;
    lose_seat(ev.restarted ? RouteEnded(RouteEnded::Code::PeerRestarted, ev.seat)
                           : RouteEnded(RouteEnded::Code::PeerSilent));
  }

  // The route's seat went down or stopped answering.
  void lose_seat(RouteEnded reason) {
    if (idle() || is<phase::Reconnecting>()) return;
    if (auto* r = std::get_if<phase::Returning>(&g_.phase)) {
      r->peer_done = true;
      returning_check();
      return;
    }
    const Move m = *move_of(g_.phase);
    if (is<phase::CheckingKeys>() || is<phase::AwaitingReady>()) {
      enter_idle();
      failed(MoveFailed::link_lost(), m.seat);
      return;
    }
    if (auto* a = std::get_if<phase::Activating>(&g_.phase); a && a->again) {
      end_or_return_guarded(std::move(reason));
      return;
    }
    if (is<phase::Forwarding>()) {
      if (!g_.picture_away) {
        end_now(std::move(reason));
        return;
      }
      route(RouteStep::HoldBack);
      renew();
      g_.route_since = now_;
      std::uint64_t deadline = std::max(now_, add_ms(g_.last_answer, kReconnectMs));
      g_.phase = phase::Reconnecting{m, deadline};
      note(note::Reconnecting{m.seat});
      return;
    }
    // StartingCapture, WritingMonitor, Settling, Activating without again.
    if (is<phase::StartingCapture>() || !g_.picture_away) {
      release_and_abort(m.seat, kAbortFailed);
      failed(MoveFailed::link_lost(), m.seat);
    } else {
      begin_returning(std::move(reason), false, std::nullopt);
    }
  }

  void on_capture_stopped(const std::string& text) {
    if (idle()) {
      if (g_.guard_release) clear_guard();
      return;
    }
    if (is<phase::CheckingKeys>() || is<phase::AwaitingReady>()) return;
    end_now(RouteEnded(RouteEnded::Code::CaptureStopped, text));
  }

  void clear_guard() {
    g_.guard_release.reset();
    g_.guard_hold.reset();
    route(RouteStep::ClearGuard);
    end_capture(false);
  }

  void on_guard_keys_up() {
    g_.guard_hold.reset();
    if (g_.guard_release) {
      g_.guard_release.reset();
      // The input thread clears the guard bit itself once every key is up.
      end_capture(false);
    }
  }

  void on_sleep(bool woke) {
    if (idle()) return;
    RouteEnded reason(woke ? RouteEnded::Code::Slept : RouteEnded::Code::GoingToSleep);
    if (is<phase::CheckingKeys>() || is<phase::AwaitingReady>()) {
      id::SeatId seat = move_of(g_.phase)->seat;
      if (is<phase::AwaitingReady>()) send(out::Abort{g_.epoch, kAbortCalledOff}, seat);
      enter_idle();
      failed(MoveFailed::slept(), seat);
      return;
    }
    if (woke && picture_away_not_back()) {
      g_.picture_back = true;
      note(note::PressMonitorButton{});
    }
    end_now(std::move(reason));
  }

  void on_tick() {
    if (g_.route_since && !idle() && now_ >= add_ms(*g_.route_since, kPictureCeilingMs)) {
      end_now(RouteEnded(RouteEnded::Code::PictureCeiling));
      return;
    }
    std::visit(
        Overload{
            [&](phase::Idle&) {
              bool release_due =
                  g_.guard_release && now_ >= add_ms(*g_.guard_release, kGuardReleaseMs);
              bool hold_due = g_.guard_hold && now_ >= add_ms(*g_.guard_hold, kGuardHoldMs);
              if (release_due || hold_due) clear_guard();
            },
            [&](phase::CheckingKeys& p) {
              if (now_ >= p.give_up_at) {
                id::SeatId seat = p.move.seat;
                enter_idle();
                failed(MoveFailed::keys_held(), seat);
              } else if (now_ >= p.recheck_at) {
                out_.push_back(command::CheckKeys{});
                p.recheck_at = after(kKeysRecheckMs);
              }
            },
            [&](phase::AwaitingReady& p) {
              if (now_ < p.deadline) return;
              id::SeatId seat = p.move.seat;
              send(out::Abort{g_.epoch, kAbortFailed}, seat);
              enter_idle();
              failed(MoveFailed::no_answer(), seat);
            },
            [&](phase::StartingCapture& p) {
              renew();
              if (now_ < p.deadline) return;
              id::SeatId seat = p.move.seat;
              release_and_abort(seat, kAbortFailed);
              failed(MoveFailed::capture_failed(kCaptureTimeout), seat);
            },
            [&](phase::WritingMonitor& p) {
              renew();
              if (now_ >= p.deadline) monitor_outcome(3);  // no outcome in time: taken as done
            },
            [&](phase::Settling& p) {
              renew();
              if (now_ < p.until) return;
              Move m = p.move;
              activate(m.seat);
              g_.phase = phase::Activating{m, after(kActivateWaitMs), false};
            },
            [&](phase::Activating& p) {
              renew();
              if (now_ < p.deadline) return;
              if (p.again) {
                end_or_return_guarded(RouteEnded(RouteEnded::Code::PeerSilent));
                return;
              }
              id::SeatId seat = p.move.seat;
              failed(MoveFailed::no_answer(), seat);
              if (g_.picture_away) {
                begin_returning(RouteEnded(RouteEnded::Code::StepFailed), false, std::nullopt);
              } else {
                release_and_abort(seat, kAbortFailed);
              }
            },
            [&](phase::Forwarding& p) {
              if (now_ >= add_ms(g_.last_answer, kAnswerSilenceMs)) {
                lose_seat(RouteEnded(RouteEnded::Code::PeerSilent));
              } else if (g_.quiet_since && now_ >= add_ms(*g_.quiet_since, kQuietMs)) {
                end_now(RouteEnded(RouteEnded::Code::PeerPaused, p.move.seat));
              }
            },
            [&](phase::Reconnecting& p) {
              renew();
              if (now_ >= p.deadline) {
                begin_returning(RouteEnded(RouteEnded::Code::PeerSilent), true, std::nullopt);
              }
            },
            [&](phase::Returning& r) {
              renew();
              if (r.stage == ReturnStage::MonitorWrite && now_ >= r.deadline) {
                g_.monitor_write.state = WriteState::Done;
                note(note::PressMonitorButton{});
                r.stage = ReturnStage::MonitorSettle;
                r.deadline = after(r.settle_ms);
              } else if (r.stage == ReturnStage::MonitorSettle && now_ >= r.deadline) {
                r.stage = ReturnStage::MonitorDone;
              }
              if (now_ >= r.peer_deadline) r.peer_done = true;
              returning_check();
            },
        },
        g_.phase);
  }

  Gate& g_;
  std::uint64_t now_;
  std::vector<GateCommand>& out_;
};

}  // namespace

void Gate::step(const GateEvent& event, std::uint64_t now, std::vector<GateCommand>& commands) {
  last_event_ms = now;
  Step(*this, now, commands).handle(event);
}

std::optional<std::uint64_t> Gate::deadline() const {
  std::optional<std::uint64_t> best;
  auto consider = [&](std::uint64_t t) {
    if (!best || t < *best) best = t;
  };
  bool from_capture_on = !std::holds_alternative<phase::Idle>(phase) &&
                         !std::holds_alternative<phase::CheckingKeys>(phase) &&
                         !std::holds_alternative<phase::AwaitingReady>(phase);
  if (from_capture_on) consider(add_ms(last_event_ms, kRenewEveryMs));
  if (route_since) consider(add_ms(*route_since, kPictureCeilingMs));
  if (guard_release) consider(add_ms(*guard_release, kGuardReleaseMs));
  if (guard_hold) consider(add_ms(*guard_hold, kGuardHoldMs));
  std::visit(Overload{
                 [&](const phase::Idle&) {},
                 [&](const phase::CheckingKeys& p) {
                   consider(p.give_up_at);
                   consider(p.recheck_at);
                 },
                 [&](const phase::Settling& p) { consider(p.until); },
                 [&](const phase::Forwarding&) {
                   consider(add_ms(last_answer, kAnswerSilenceMs));
                   if (quiet_since) consider(add_ms(*quiet_since, kQuietMs));
                 },
                 [&](const phase::Returning& r) {
                   if (!r.peer_done) consider(r.peer_deadline);
                   if (r.stage != ReturnStage::MonitorDone) consider(r.deadline);
                 },
                 [&](const auto& p) { consider(p.deadline); },
             },
             phase);
  return best;
}

}  // namespace kr_core::gate
