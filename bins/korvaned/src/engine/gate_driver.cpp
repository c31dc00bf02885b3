#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/clipboard/clipboard.hpp"
#include "engine/dispatch.hpp"
#include "engine/edge/edge_part.hpp"
#include "engine/engine.hpp"
#include "engine/locate/locate_ring.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/monitor/monitor_inputs.hpp"
#include "engine/move_outcome.hpp"
#include "engine/requests/seat_words.hpp"
#include "engine/route/source_route.hpp"
#include "engine/route_ping.hpp"
#include "engine/sound/sound_part.hpp"
#include "kr_core/overload.hpp"

namespace korvaned::engine {

namespace {

namespace gate = kr_core::gate;
namespace msg = kr_core::msg;
using kr_api::Response;
using kr_rt::log::Level;

constexpr std::array<std::string_view, 7> kAbortNames = {
    "Unknown", "Cancelled", "Failed", "Panic", "TargetPanic", "Stopping", "Locked"};

std::string_view abort_name(std::uint8_t reason) {
  return reason < kAbortNames.size() ? kAbortNames[reason] : kAbortNames[0];
}

// The control message of a gate message.
msg::ControlMessage to_message(const gate::OutMessage& out, std::optional<std::uint8_t> home_code) {
  if (const auto* p = std::get_if<gate::out::Prepare>(&out)) {
    msg::Prepare m;
    m.home_code = home_code;
    m.epoch = p->epoch;
    m.pointer_accelerated = p->pointer_accelerated;
    m.keyboard = p->keyboard;
    m.mouse = p->mouse;
    m.monitor = p->monitor;
    return m;
  }
  if (const auto* a = std::get_if<gate::out::Activate>(&out)) {
    return msg::Activate{a->epoch, a->lock_keys.caps_lock != 0, a->lock_keys.num_lock != 0};
  }
  if (const auto* r = std::get_if<gate::out::Release>(&out)) return msg::Release{r->epoch};
  if (const auto* a = std::get_if<gate::out::Abort>(&out)) {
    return msg::Abort{a->epoch, static_cast<msg::AbortReason>(a->reason)};
  }
  const auto& w = std::get<gate::out::PanelWrite>(out);
  return msg::PanelWrite{w.epoch, w.code};
}

// The move of a gate phase that holds one.
const gate::Move* phase_move(const gate::GatePhase& phase) {
  return std::visit(
      [](const auto& p) -> const gate::Move* {
        if constexpr (requires { p.move; }) {
          return &p.move;
        } else {
          return nullptr;
        }
      },
      phase);
}

}  // namespace

// --- the driver ------------------------------------------------------------------------------

void Engine::feed_gate(gate::GateEvent event) {
  std::deque<gate::GateEvent> queue;
  queue.push_back(std::move(event));
  std::vector<gate::GateCommand> commands;
  while (!queue.empty()) {
    gate::GateEvent next = std::move(queue.front());
    queue.pop_front();
    std::uint64_t now = now_ms();
    if (const auto* keys = std::get_if<gate::event::KeysState>(&next)) {
      if (const bool* up = std::get_if<bool>(&keys->answer); up && *up) trace("every key is up");
    }
    commands.clear();
    gate_.step(next, now, commands);
    for (gate::GateCommand& command : commands) {
      std::optional<gate::GateEvent> follow = carry_out(std::move(command), now);
      if (follow) queue.push_back(std::move(*follow));
    }
  }
}

void Engine::trace(std::string_view text) {
  if (!trace_) return kr_rt::log::info(kTarget, text);
  std::uint64_t now = now_ms();
  std::uint64_t elapsed = now >= trace_->since ? now - trace_->since : 0;
  kr_rt::log::info(kTarget, fmt::format("  +{} ms {} ({})", elapsed, text, trace_->label));
}

std::optional<SeatId> Engine::route_seat() const {
  // The route stands, waits for its seat, or comes home from it.
  const bool held = std::holds_alternative<gate::phase::Forwarding>(gate_.phase) ||
                    std::holds_alternative<gate::phase::Reconnecting>(gate_.phase) ||
                    std::holds_alternative<gate::phase::Returning>(gate_.phase);
  return held ? gate::aimed_seat(gate_.phase) : std::nullopt;
}

std::optional<SeatId> Engine::pinged_seat() const {
  // Nothing is asked of another computer while at home or while the keys are checked.
  return gate::aimed_seat(gate_.phase);
}

void Engine::send_ping(const SeatId& to, std::uint64_t now) {
  RoutePing ping;
  ping.seq = ++timers_.ping_seq;
  ping.sent_ms = static_cast<std::uint32_t>(now);
  ping.generation = static_cast<std::uint32_t>(gate_.epoch);
  handlers_.source_route->note_ping(to, timers_.ping_seq);
  (void)parts_.link->send_datagram(to, encode_route_datagram(ping));
}

// --- carrying out the gate's commands --------------------------------------------------------

std::optional<gate::GateEvent> Engine::carry_out(gate::GateCommand command, std::uint64_t now) {
  namespace table = dispatch::gate_command;
  using dispatch::handled_by;
  std::optional<gate::GateEvent> follow;
  std::visit(
      kr_core::Overload{
          [&](const handled_by<table::Send> auto& send) { send_to_seat(send); },
          [&](const handled_by<table::Capture> auto& to_capture) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(to_capture)>,
                                         gate::command::CheckKeys>) {
              (void)parts_.capture->send(
                  capture::Readiness{0, gate_.move_keys.keyboard, gate_.move_keys.mouse});
            } else {
              (void)parts_.capture->send(capture::HoldBack{to_capture.guard});
            }
          },
          [&](const handled_by<table::Route> auto& route) { carry_route(route, now, follow); },
          [&](const handled_by<table::RenewLease> auto&) {
            if (route_gen_) (void)parts_.gate_word->renew(*route_gen_, now);
          },
          [&](const handled_by<table::BeginCapture> auto& take) {
            handlers_.source_route->set_accelerated(take.pointer_accelerated);
            if (!take.keyboard && !take.mouse) {
              trace("taking nothing: only the monitor moves");
              follow = gate::event::CaptureStarted{gate::LockKeys{}};
              return;
            }
            std::string_view how;
            if (take.mouse) {
              how = take.pointer_accelerated
                        ? "; the pointer moves as this computer moves its own"
                        : "; the pointer as raw mouse counts, for the other's own curve";
            }
            std::string_view what = take.keyboard && take.mouse ? "keyboard and mouse"
                                    : take.keyboard             ? "the keyboard"
                                                                : "the mouse";
            trace(fmt::format("taking {}{}", what, how));
            handlers_.source_route->update_capture_keys();
            (void)parts_.capture->send(
                capture::Take{take.pointer_accelerated, take.keyboard, take.mouse});
          },
          [&](const handled_by<table::WriteMonitor> auto& write) {
            trace(fmt::format("writing monitor input {}", write.code));
            handlers_.monitor->write_for_move(write.write_id, write.code);
          },
          [&](const handled_by<table::Note> auto& note) { carry_note(note.note, now); },
      },
      command);
  return follow;
}

void Engine::send_to_seat(const gate::command::Send& send) {
  std::string name = seat_name(send.to);
  if (const auto* p = std::get_if<gate::out::Prepare>(&send.message)) {
    const gate::Move* move = phase_move(gate_.phase);
    trace(fmt::format("asked {} to get ready{}", name,
                      p->monitor && move && move->settle
                          ? ", with this computer's input for the picture's way back"
                          : ""));
  } else if (std::holds_alternative<gate::out::Activate>(send.message)) {
    trace(fmt::format("input follows to {}", name));
  } else if (std::holds_alternative<gate::out::Release>(send.message)) {
    trace(fmt::format("asked {} to release every key", name));
  } else if (const auto* a = std::get_if<gate::out::Abort>(&send.message)) {
    trace(fmt::format("gave the move up with {} ({})", name, abort_name(a->reason)));
  } else if (const auto* w = std::get_if<gate::out::PanelWrite>(&send.message)) {
    trace(fmt::format("asked {} to write monitor input {}", name, w->code));
  }
  // The way back needs this computer's input when the monitor moves and this side writes it.
  std::optional<std::uint8_t> home_code;
  if (const gate::Move* move = phase_move(gate_.phase); move && move->settle) {
    home_code = move->monitor_input;
  }
  bool sent = false;
  route::RouteKeys keys = route::RouteKeys::Same;
  namespace follow = dispatch::follow;
  dispatch::SendFollowers::tell_each(kr_core::Overload{
      [&](follow::Edges) {
        if (const auto* a = std::get_if<gate::out::Activate>(&send.message)) {
          handlers_.edges->send_edge_route(send.to, a->epoch);
        }
      },
      [&](follow::Link) {
        auto result = parts_.link->send(send.to, to_message(send.message, home_code));
        sent = result.ok();
        if (!sent) {
          kr_rt::log::warn(kTarget, fmt::format("a message to {} could not be sent: {}", name,
                                                result.error().message()));
        }
      },
      [&](follow::Monitor) {
        if (!sent) return;
        if (const auto* w = std::get_if<gate::out::PanelWrite>(&send.message)) {
          handlers_.monitor->peer_asked_to_write(send.to, w->epoch, w->code);
        }
      },
      [&](follow::SourceRoute) {
        if (sent) keys = handlers_.source_route->on_route_sent(send);
      },
      // The clipboard follows the keyboard to the target.
      [&](follow::Clipboard) {
        const auto epoch = static_cast<std::uint32_t>(gate_.epoch);
        switch (keys) {
          case route::RouteKeys::Activated:
            handlers_.clipboard->route_activated(send.to, epoch);
            break;
          case route::RouteKeys::LetGo:
            handlers_.clipboard->keys_let_go(send.to, epoch);
            break;
          case route::RouteKeys::Same:
            break;
        }
      },
  });
}

void Engine::carry_route(const gate::command::Route& route, std::uint64_t now,
                         std::optional<gate::GateEvent>& follow) {
  gate::GateWord& word = *parts_.gate_word;
  switch (route.step) {
    case gate::RouteStep::Begin: {
      auto begun = word.begin(now);
      if (!begun.ok()) {
        kr_rt::log::error(
            kTarget, fmt::format("the move could not hold input: {}", begun.error().message()));
        follow = gate::event::LeaseLapsed{};
        return;
      }
      route_gen_ = begun.value();
      holdback_gen_.reset();
      dispatch::RouteBegunFollowers::tell_each([&](dispatch::follow::SourceRoute) {
        if (route.seat) handlers_.source_route->begin(*route.seat, begun.value());
      });
      return;
    }
    case gate::RouteStep::Forward:
      if (!route_gen_) return;
      if (auto moved = word.forward(*route_gen_, now); !moved.ok()) {
        kr_rt::log::warn(
            kTarget, fmt::format("input could not go to the target: {}", moved.error().message()));
      }
      return;
    case gate::RouteStep::HoldBack:
      if (!route_gen_) return;
      if (auto held = word.hold(*route_gen_, now); !held.ok()) {
        kr_rt::log::warn(kTarget,
                         fmt::format("input could not be held: {}", held.error().message()));
      }
      return;
    case gate::RouteStep::End:
      holdback_gen_ = word.end(route.guard, now).generation;
      route_gen_.reset();
      dispatch::RouteEndedFollowers::tell_each(kr_core::Overload{
          [&](dispatch::follow::Locate) { handlers_.locate->route_ended(); },
          [&](dispatch::follow::SourceRoute) {
            handlers_.source_route->end();
            handlers_.source_route->forget_mismatch();
          },
      });
      return;
    case gate::RouteStep::ClearGuard:
      if (holdback_gen_) (void)word.clear_guard(*holdback_gen_);
      return;
  }
}

// --- move outcomes ---------------------------------------------------------------------------

void Engine::carry_note(const gate::RouteNote& note, std::uint64_t now) {
  OutcomeWords words =
      outcome_words(note, gate_.move_keys, [this](const SeatId& s) { return seat_name(s); });
  if (words.opens_trace) {
    kr_rt::log::info(kTarget, words.sentence);
    trace_ = MoveTrace{words.sentence, now};
    return;
  }
  std::optional<SeatId> concerns;
  if (const auto* f = std::get_if<gate::note::Failed>(&note)) {
    concerns = f->seat;
    // A move that began at an edge and failed holds that seat's edge off for a while.
    handlers_.edges->move_failed(f->seat, now);
  }
  if (const auto* r = std::get_if<gate::note::Reconnecting>(&note)) concerns = r->seat;
  const auto* ended = std::get_if<gate::note::Home>(&note);
  bool put_back = false;
  if (ended) {
    problems_.clear_code("switch_reconnecting");
    concerns = last_route_seat_;
    put_back =
        handlers_.edges->note_input_home(now, ended->why.code() == gate::RouteEnded::Code::AsAsked);
  }
  problems_.note(words.sentence, words.said, now, concerns);
  std::string line = words.sentence;
  if (trace_) line += fmt::format(" ({} ms)", now >= trace_->since ? now - trace_->since : 0);
  kr_rt::log::write(kTarget, words.level, line);
  const bool closes = !std::holds_alternative<gate::note::Reconnecting>(note) &&
                      !std::holds_alternative<gate::note::PressMonitorButton>(note);
  if (closes) trace_.reset();

  auto done = Response::Done{words.sentence};
  auto failed = Response::failed(words.sentence, words.said);
  if (const auto* a = std::get_if<gate::note::Arrived>(&note)) {
    last_route_seat_ = a->seat;
    problems_.clear_code_prefix("input_back_");
    waiters_.settle(wait_for::Move{a->seat}, done);
  } else if (const auto* again = std::get_if<gate::note::ArrivedAgain>(&note)) {
    last_route_seat_ = again->seat;
    problems_.clear_code_prefix("input_back_");
    waiters_.settle(wait_for::Move{again->seat}, done);
  } else if (const auto* f = std::get_if<gate::note::Failed>(&note)) {
    waiters_.settle(wait_for::Move{f->seat}, failed);
  } else if (ended) {
    auto code = ended->why.code();
    bool asked =
        code == gate::RouteEnded::Code::AsAsked || code == gate::RouteEnded::Code::PanicChord;
    waiters_.settle(wait_for::Home{}, asked ? Response(done) : failed);
    // A pointer put back where it crossed needs no ring to be found.
    handlers_.locate->came_home(asked && !put_back, now);
    std::optional<SeatId> keep;
    if (asked && !gate_home()) {
      if (const gate::Move* move = phase_move(gate_.phase)) keep = move->seat;
      if (const auto* r = std::get_if<gate::phase::Returning>(&gate_.phase); r && r->queued) {
        keep = r->queued->seat;
      }
    }
    waiters_.settle_moves_except(keep, failed);
  } else if (std::holds_alternative<gate::note::AlreadyHere>(note)) {
    waiters_.settle(wait_for::Home{}, done);
  } else if (const auto* off = std::get_if<gate::note::CalledOff>(&note)) {
    waiters_.settle(wait_for::Move{off->seat}, failed);
    waiters_.settle(wait_for::Home{}, done);
  }
}

// --- the move request ------------------------------------------------------------------------

std::vector<gate::SeatChoice> Engine::sorted_seats() const {
  const auto& keys = parts_.settings.keys;
  auto listed = [](const std::vector<kr_core::id::SeatName>& names,
                   const kr_core::id::SeatName& n) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), n) - names.begin());
  };
  std::vector<std::pair<std::size_t, gate::SeatChoice>> ranked;
  {
    std::shared_lock lock(parts_.roster->lock);
    for (const auto& peer : parts_.roster->roster.peers) {
      bool paused = listed(keys.paused, peer.name) < keys.paused.size();
      ranked.emplace_back(listed(keys.order, peer.name),
                          gate::SeatChoice{std::string(peer.name.view()), peer.id,
                                           gate_.connected.contains(peer.id), paused});
    }
  }
  // The computers of [keys] order first, in its order; then the others by name.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  std::vector<gate::SeatChoice> seats;
  for (auto& r : ranked) seats.push_back(std::move(r.second));
  return seats;
}

void Engine::switch_to(const gate::Target& target, const kr_api::Travel& travel, bool by_chord,
                       std::optional<Requester> requester) {
  auto reply_or_drop = [&](Response answer) {
    if (requester) (void)requester->first.send(std::move(answer));
  };
  if (stop_) {
    return reply_or_drop(Response::failed("korvaned is stopping; nothing moves now",
                                          kr_api::Said::make("switch_stopping")));
  }
  if (target.kind() == gate::Target::Kind::Home) return come_home(std::move(requester));
  const bool monitor_only = !travel.keyboard && !travel.mouse && !travel.sound && travel.monitor;
  if (!travel.keyboard && !travel.mouse && !monitor_only) {
    if (travel.sound) {
      return reply_or_drop(
          handlers_.sound->move_alone(target, sorted_seats(), travel.mic, by_chord));
    }
    std::string sentence =
        "nothing is chosen to move: turn on the keyboard, the mouse, sound or the monitor";
    kr_rt::log::info(kTarget, fmt::format("a switch was refused: {}", sentence));
    return reply_or_drop(Response::failed(sentence, kr_api::Said::make("switch_nothing_chosen")));
  }
  if (guest_route().state != guest::RouteState::Vacant) {
    std::string sentence =
        "another computer's keyboard and mouse are on this one: end that first with the panic "
        "chord here or `korvane panic`, or bring them home from that computer";
    kr_rt::log::warn(kTarget, fmt::format("a move was refused: {}", sentence));
    return reply_or_drop(Response::failed(sentence, kr_api::Said::make("switch_driven")));
  }
  std::vector<gate::SeatChoice> seats = sorted_seats();
  std::optional<SeatId> holder = route_seat();
  auto chosen = target.resolve(seats, holder);
  if (!chosen.ok()) {
    kr_rt::log::info(kTarget, fmt::format("nothing to move: {}", chosen.error().message()));
    return reply_or_drop(requests::target_failed(chosen.error()));
  }
  SeatId seat;
  if (chosen.value().is_home()) {
    if (target.kind() == gate::Target::Kind::Seat && holder && !by_chord) {
      seat = *holder;
    } else {
      return come_home(std::move(requester));
    }
  } else {
    seat = chosen.value().seat();
  }
  gate::Move move;
  move.seat = seat;
  move.keyboard = travel.keyboard;
  move.mouse = travel.mouse;
  if (travel.monitor) {
    std::optional<std::string> listed = listed_name(seat);
    const std::string shown = seat_name(seat);
    if (!listed) {
      return reply_or_drop(
          Response::failed(fmt::format("{} is no longer paired", shown),
                           kr_api::Said::make("peer_unknown").with("seat", shown)));
    }
    auto monitor_part = monitor_move(*listed, shown, monitor_only, seat);
    if (!monitor_part.ok()) return reply_or_drop(std::move(monitor_part).error());
    if (const auto& part = monitor_part.value()) {
      const auto settle = static_cast<std::uint64_t>(part->settle.count());
      move.settle =
          gate::SettleTime{settle / 1000, static_cast<std::uint32_t>((settle % 1000) * 1'000'000)};
      // 0: this computer writes its own input back; 1: the target does; 2: nobody can.
      move.monitor_mode = part->hand_back;
      move.monitor_input = part->own_input.value_or(0);
      move.target_input = part->target_input;
    }
  }
  if (requester) {
    waiters_.park(wait_for::Move{seat}, std::move(requester->first), now_ms(),
                  requester->second - std::chrono::steady_clock::now());
  }
  dispatch::SwitchFollowers::tell_each(kr_core::Overload{
      // Sound and its microphone do not travel in the gate's event: the sound step reads them
      // here.
      [&](dispatch::follow::Sound) {
        handlers_.sound->forget_alone();
        handlers_.sound->switch_carries(travel.sound, seat, travel.sound && travel.mic);
      },
      [&](dispatch::follow::Gate) { feed_gate(gate::event::Move{move}); },
  });
}

std::optional<std::string> Engine::listed_name(const SeatId& seat) const {
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (peer.id == seat) return std::string(peer.name.view());
  }
  return std::nullopt;
}

kr_core::Result<std::optional<MonitorPart>, Response> Engine::monitor_move(const std::string& name,
                                                                           const std::string& shown,
                                                                           bool monitor_only,
                                                                           const SeatId& seat) {
  // Without a shared monitor set up no computer has an input on it.
  static const SharedMonitor kNone;
  const SharedMonitor& monitor = handlers_.monitor->shared() ? *handlers_.monitor->shared() : kNone;
  if (monitor_only) {
    if (auto notice = words::monitor_input_notice(monitor, name)) {
      std::string sentence =
          fmt::format("nothing moved: only the monitor was chosen, and {}", notice->sentence);
      kr_rt::log::info(kTarget, sentence);
      return kr_core::Err{Response::failed(std::move(sentence), std::move(notice->said))};
    }
  }
  auto found = seat_monitor_input(monitor, name);
  if (!found.ok()) {
    MonitorProblem refused = std::move(found).error();
    std::string sentence =
        fmt::format("nothing moved: the switch to {} was refused, {}", shown, refused.sentence);
    kr_rt::log::warn(kTarget, sentence);
    problems_.note(sentence, refused.said, now_ms(), seat);
    return kr_core::Err{Response::failed(std::move(sentence), std::move(refused.said))};
  }
  if (auto notice = words::monitor_input_notice(monitor, name)) {
    // The picture comes back when the route under way already switched it past its write.
    const bool past_write = std::holds_alternative<gate::phase::Settling>(gate_.phase) ||
                            std::holds_alternative<gate::phase::Activating>(gate_.phase) ||
                            std::holds_alternative<gate::phase::Forwarding>(gate_.phase) ||
                            std::holds_alternative<gate::phase::Reconnecting>(gate_.phase);
    const gate::Move* under_way = phase_move(gate_.phase);
    if (gate_.picture_away && past_write && under_way) {
      kr_rt::log::info(kTarget, fmt::format("moving to {}; the picture comes back from {} to this "
                                            "computer and stays here, without waiting for it: {}",
                                            shown, seat_name(under_way->seat), notice->sentence));
    } else {
      kr_rt::log::info(kTarget,
                       fmt::format("moving to {}; the picture stays: {}", shown, notice->sentence));
    }
  }
  return std::move(found).value();
}

kr_api::Travel Engine::default_travel() const {
  const auto& s = parts_.settings;
  const bool sound = handlers_.sound->listen_where().travels();
  return kr_api::Travel{s.travel.keyboard, s.travel.mouse, sound, sound && s.audio.mic,
                        s.monitor.follow};
}

}  // namespace korvaned::engine
