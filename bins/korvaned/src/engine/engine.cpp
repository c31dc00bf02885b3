#include "engine/engine.hpp"
#include "engine/clipboard/clipboard.hpp"
#include "engine/desk/desk_choices.hpp"
#include "engine/desk/desk_part.hpp"
#include "engine/dispatch.hpp"
#include "engine/edge/edge_part.hpp"
#include "engine/edge/guest_crossing.hpp"
#include "engine/guest/guest_meter.hpp"
#include "engine/guest/guest_part.hpp"
#include "engine/headset/headset.hpp"
#include "engine/locate/locate_ring.hpp"
#include "engine/lock/lock_keeper.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/pairing/pairing.hpp"
#include "engine/peers/peer_list.hpp"
#include "engine/route/source_route.hpp"
#include "engine/sound/sound_part.hpp"

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <chrono>

#include "kr_api/client_error.hpp"
#include "kr_core/overload.hpp"
#include "kr_rt/ordered_wait.hpp"

namespace korvaned::engine {

namespace {

using dispatch::handled_by;
using kr_api::Response;
using kr_api::Said;
using kr_core::gate::add_ms;

// How long the stop waits for the capture thread's answer, and the pause before the link goes.
constexpr auto kWorkerAnswer = std::chrono::milliseconds(500);
constexpr auto kStopPause = std::chrono::milliseconds(150);

// The firewall sentences, by state.
std::string_view firewall_sentence(power::FirewallState state) {
  switch (state) {
    case power::FirewallState::NotCovered:
      return "firewalld has no rule that lets Korvane in, so other computers may not reach this "
             "one: press Allow in Korvane's window, or run `korvane firewall allow`";
    case power::FirewallState::NoRule:
      return "firewalld has no rule for Korvane at all, so firewalld asks whether to let it in "
             "and blocks it when nobody answers: press Allow in Korvane's window, or run "
             "`korvane firewall allow`";
    case power::FirewallState::Blocked:
      return "firewalld blocks Korvane, so other computers may not reach this one: press Allow "
             "in Korvane's window, or run `korvane firewall allow`";
    case power::FirewallState::LetsIn:
      break;
  }
  return {};
}

// Input or sound is under way: a move from the ask until keyboard and mouse are back, another
// computer's input here, or a sound route asking or playing.
bool input_busy(const kr_core::gate::GatePhase& phase, const guest::GuestRoute& guest,
                bool sounding) {
  namespace ph = kr_core::gate::phase;
  const bool moving = std::holds_alternative<ph::AwaitingReady>(phase) ||
                      std::holds_alternative<ph::StartingCapture>(phase) ||
                      std::holds_alternative<ph::WritingMonitor>(phase) ||
                      std::holds_alternative<ph::Settling>(phase) ||
                      std::holds_alternative<ph::Activating>(phase) ||
                      std::holds_alternative<ph::Forwarding>(phase) ||
                      std::holds_alternative<ph::Reconnecting>(phase);
  const auto* back = std::get_if<ph::Returning>(&phase);
  return moving || (back && back->seat) || guest.state != guest::RouteState::Vacant || sounding;
}

}  // namespace

bool Engine::input_or_sound_busy() const {
  return input_busy(gate_.phase, guest_route(), handlers_.sound->sounding());
}

Engine::Engine(EngineParts parts) : parts_(std::move(parts)), chords_(parts_.bindings) {
  // A pointer change the engine asked to hear about wakes its loop as the pace input does.
  parts_.pointer->set_wake([pace = parts_.pace] { pace->notify(); });
  for (const std::string& note : parts_.start_notes) problems_.raise(note, std::nullopt);
  subsystems_ = make_subsystems();
}

bool Engine::gate_home() const {
  return std::holds_alternative<kr_core::gate::phase::Idle>(gate_.phase);
}

std::string Engine::seat_name(const SeatId& seat) {
  {
    std::shared_lock lock(parts_.roster->lock);
    for (const auto& peer : parts_.roster->roster.peers) {
      if (peer.id == seat) return std::string(peer.name.view());
    }
  }
  // A computer that is not paired is named by its fingerprint, never by a name it sent.
  return seat.fingerprint();
}

// --- the loop --------------------------------------------------------------------------------

void Engine::start(const asio::any_io_executor& executor) {
  namespace follow = dispatch::follow;
  dispatch::StartFollowers::tell_each(kr_core::Overload{
      // A health probe: its answer says whether capture works here.
      [&](follow::Capture) {
        (void)parts_.capture->send(capture::Readiness{1, true, true});
      },
      [&](follow::Locate) { handlers_.locate->set_up(); },
      [&](follow::SourceRoute) {
        handlers_.source_route->set_pace_fallback(
            [executor, pace = parts_.pace](std::uint64_t wait_us, std::uint64_t at_us,
                                           std::shared_ptr<PaceTimer::Pending> p) {
              asio::co_spawn(executor, pace_fallback_task(wait_us, at_us, std::move(p), pace),
                             asio::detached);
            });
      },
  });
}

std::optional<std::uint64_t> Engine::next_deadline(std::uint64_t now) const {
  std::uint64_t d = add_ms(now, kMaxWaitMs);
  auto take = [&](std::optional<std::uint64_t> t) {
    if (t && *t < d) d = *t;
  };
  take(gate_.deadline());
  if (pinged_seat()) take(timers_.ping_tick);
  take(waiters_.deadline());
  for (const auto& part : subsystems_) take(part->deadline());
  if (stop_) take(stop_->deadline);
  if (sleep_) take(std::min(sleep_->early, sleep_->late));
  return std::max(d, now);
}

asio::awaitable<void> Engine::run(EngineInputs inputs) {
  kr_rt::Receiver<WorkerEvent> workers = std::move(inputs.workers);
  auto executor = co_await asio::this_coro::executor;
  start(executor);
  auto wake = std::make_shared<kr_rt::Signal>();
  kr_rt::Signal& pace = *parts_.pace;
  for (;;) {
    std::uint64_t now = now_ms();
    step(now);
    if (stop_ && ((gate_home() && guest_route().state == guest::RouteState::Vacant) ||
                  now >= stop_->deadline)) {
      break;
    }
    std::uint64_t deadline = *next_deadline(now);
    auto picked = co_await kr_rt::wait_first(wake, *parts_.clock, deadline, inputs.capture, pace,
                                             workers, inputs.daemon, inputs.link, inputs.requests);
    switch (picked.index()) {
      case 0:
        on_capture(std::move(std::get<0>(picked)));
        break;
      case 1:  // the pace wake-up: the next periodic step sends what is due
        break;
      case 2:
        on_worker_event(std::move(std::get<2>(picked)));
        break;
      case 3:
        on_daemon_event(std::move(std::get<3>(picked)));
        break;
      case 4:
        on_link_event(std::move(std::get<4>(picked)));
        break;
      case 5:
        handle_request(std::move(std::get<5>(picked)));
        break;
      default:  // the deadline
        break;
    }
    // Requests come last in the order above: one waiting is taken after each other input, so
    // that no rate of messages from another computer holds local requests back.
    if (picked.index() != 5) {
      auto waiting = inputs.requests.try_recv();
      if (waiting.ok()) handle_request(std::move(waiting).value());
    }
    bool captured = picked.index() == 0;
    for (;;) {
      auto more = inputs.capture.try_recv();
      if (!more.ok()) break;
      on_capture(std::move(more).value());
      captured = true;
    }
    // A key handed to the link is written by the link's task, resumed on this thread once the
    // engine lets it go: let it go now, so the key leaves before the next turn's periodic step
    // and its waits are set up (about 10-20 us of a key's way here).
    if (captured) co_await asio::defer(executor, asio::use_awaitable);
  }
  co_await finish_stop();
}

void Engine::step(std::uint64_t now) {
  // The capture lease.
  handlers_.source_route->renew_lease(now);
  // The injector's keep-alive while another computer's input is injected here.
  handlers_.guest->keep_alive(now);
  // Lost capture: the gate word left the route's generation without a word from capture.
  handlers_.source_route->watch_generation(now);
  // The guest route's deadline.
  handlers_.guest->tick(now);
  // Gate deadlines.
  if (auto due = gate_.deadline(); due && now >= *due) feed_gate(kr_core::gate::event::Tick{});
  // The route's pings: their answers hold the route.
  //    A new target or a new move is pinged at once.
  if (auto to = pinged_seat(); !to) {
    timers_.pinged.reset();
  } else if (!timers_.pinged || timers_.pinged->seat != *to ||
             timers_.pinged->epoch != gate_.epoch || now >= timers_.ping_tick) {
    timers_.pinged = Timers::Pinged{*to, gate_.epoch};
    handlers_.source_route->choose_pace();
    send_ping(*to, now);
    timers_.ping_tick = add_ms(now, kPingMs);
    // The last pointer state again, in case the datagram that carried it was lost.
    handlers_.source_route->repeat_state(*to);
  }
  // Pace inputs.
  handlers_.source_route->watch_pace_inputs();
  // The playback hint: a sound played from another computer, steady link to it or not.
  const auto& verdict = handlers_.source_route->pace_verdict();
  handlers_.sound->playback_hint(verdict ? &*verdict : nullptr, now);
  // Pointer state, while input is on the other computer.
  handlers_.source_route->send_state(now);
  // The guest's pointer figures, once its route is over.
  handlers_.guest_meter->sum_up();
  // Capture keys.
  handlers_.source_route->update_capture_keys();
  // Chords, while no stop is under way.
  if (!stop_ && parts_.chords) {
    bool guest_now = guest_route().state != guest::RouteState::Vacant;
    chords_.run(chord_mode(gate_, guest_now), now, *parts_.chords, problems_);
  }
  // The home watch.
  handlers_.edges->home_watch_step();
  // Whether the move under way switched the monitor without its own button.
  handlers_.monitor->watch_move();
  // The ring timer and the shake watch.
  handlers_.locate->step_ring(now);
  // The sound, and the ping of the computer this one sends its sound alone to.
  handlers_.sound->step_sound(now);
  // Overdue requests.
  waiters_.expire(
      now, [this](const std::optional<SeatId>& s) { return s ? seat_name(*s) : parts_.own_name; });
  // The desk table's round, once a second.
  handlers_.desk_table->step(now);
  // The file transfer's flags.
  handlers_.files->step(now);
  // The pairing window and the check code that waits for confirmation.
  handlers_.pairing->step(now);
  // The headset follows the keyboard; the Bluetooth tick.
  handlers_.headset->step(now);
  // The desk choices other computers told, saved when due.
  handlers_.desk_choices->step(now);
  // The shared monitor's read timer.
  handlers_.monitor->step(now);
  // The clipboard's notes of the guest and of routes.
  handlers_.clipboard->step(now);
  // Another computer's pointer crossing here: its figures and its placing.
  handlers_.crossing->step(now);
  // Passing problems, then the sleep acknowledgement, the last thing the step does.
  problems_.expire(now);
  answer_sleep(now);
}

void Engine::answer_sleep(std::uint64_t now) {
  if (!sleep_) return;
  bool settled = gate_home() && guest_route().state == guest::RouteState::Vacant &&
                 !handlers_.monitor->in_flight();
  if (!(settled && now >= sleep_->early) && now < sleep_->late) return;
  parts_.link->sleep();
  SleepRecord done = std::move(*sleep_);
  sleep_.reset();
  for (Ack& ack : done.acks) (void)ack.send(kr_core::kOk);
}

// --- notices from the system -----------------------------------------------------------------

void Engine::on_daemon_event(power::DaemonEvent event) {
  std::visit(
      kr_core::Overload{
          [&](power::Stop& stop) { begin_stop(std::move(stop.reason), std::move(stop.ack)); },
          [&](power::Sleep& sleep) {
            kr_rt::log::info(kTarget, "this computer is going to sleep: input comes home first");
            dispatch::SleepFollowers::tell_each(kr_core::Overload{
                [&](dispatch::follow::Gate) { feed_gate(kr_core::gate::event::Sleeping{}); },
                [&](dispatch::follow::Guest) {
                  handlers_.guest->process_events(guest::event::GoingAway{});
                },
                [&](dispatch::follow::SleepRecord) {
                  if (!sleep_) {
                    std::uint64_t now = now_ms();
                    sleep_ = SleepRecord{{}, add_ms(now, kSleepEarlyMs), add_ms(now, kSleepLateMs)};
                  }
                  if (sleep.ack) sleep_->acks.push_back(std::move(*sleep.ack));
                },
            });
          },
          [&](const power::Woke&) {
            kr_rt::log::info(kTarget,
                             "this computer woke from sleep; a route it slept through is over");
            dispatch::WokeFollowers::tell_each(kr_core::Overload{
                [&](dispatch::follow::Link) { parts_.link->wake(); },
                [&](dispatch::follow::Gate) { feed_gate(kr_core::gate::event::Woke{}); },
                [&](dispatch::follow::Guest) {
                  handlers_.guest->process_events(guest::event::Slept{});
                },
                // No clip or image from before the sleep is awaited any more.
                [&](dispatch::follow::Clipboard) { handlers_.clipboard->woke(); },
            });
          },
          [&](const power::Firewall& firewall) {
            if (firewall.state == power::FirewallState::LetsIn) {
              problems_.clear_code("link_firewall_rule");
            } else {
              problems_.raise(std::string(firewall_sentence(firewall.state)),
                              Said::make("link_firewall_rule"));
            }
          },
      },
      event);
}

void Engine::begin_stop(std::string why, std::optional<Ack> ack) {
  std::uint64_t now = now_ms();
  if (stop_) {
    if (ack) stop_->acks.push_back(std::move(*ack));
    return;
  }
  kr_rt::log::info(kTarget, fmt::format("stopping ({}): keyboard and mouse come home first", why));
  dispatch::StopFollowers::tell_each(kr_core::Overload{
      [&](dispatch::follow::Guest) {
        if (guest_route().state != guest::RouteState::Vacant) {
          handlers_.guest->process_events(guest::event::GoingAway{});
        }
      },
      [&](dispatch::follow::StopRecord) {
        stop_ = StopRecord{{}, add_ms(now, kStopGraceMs)};
        if (ack) stop_->acks.push_back(std::move(*ack));
      },
      [&](dispatch::follow::Gate) {
        if (!gate_home()) feed_gate(kr_core::gate::event::Home{});
      },
  });
}

asio::awaitable<void> Engine::finish_stop() {
  if (!gate_home() || guest_route().state != guest::RouteState::Vacant) {
    kr_rt::log::warn(kTarget,
                     "stopping before the return finished: input comes home now, and the other "
                     "computer lets go of every key within 1.5 s");
  }
  namespace follow = dispatch::follow;
  std::chrono::steady_clock::time_point mute_deadline;
  dispatch::StopEndFollowers::tell_each(kr_core::Overload{
      [&](follow::Gate) {
        auto& word = *parts_.gate_word;
        if (word.load().kind != kr_core::gate::GatePosition::Local) (void)word.end(false, now_ms());
      },
      [&](follow::SourceRoute) { handlers_.source_route->end(); },
      [&](follow::Sound) {
        mute_deadline = std::chrono::steady_clock::now() + kSoundPutBackLimit;
        handlers_.sound->stop_sound("korvaned is stopping");
      },
      [&](follow::Capture) {
        auto made = kr_rt::make_oneshot<kr_core::Unit>();
        if (parts_.capture->send(capture::Stop{std::move(made.first)})) {
          (void)made.second.recv_for(kWorkerAnswer);
        }
      },
      [&](follow::Chords) {
        if (parts_.chords) parts_.chords->clear();
      },
      [&](follow::Injector) { parts_.injector->flush(); },
  });
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  pause.expires_after(kStopPause);
  std::error_code ec;
  co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // This computer's speakers play again once the speakers thread has seen its capture end.
  while (handlers_.sound->mute_pending()) {
    if (std::chrono::steady_clock::now() >= mute_deadline) {
      kr_rt::log::warn("korvaned::engine::sound",
                       fmt::format("sound: this computer's sound was not put back within {} ms of "
                                   "the stop; korvaned ends anyway, and the next one puts it back "
                                   "at its start",
                                   kSoundPutBackLimit.count()));
      break;
    }
    pause.expires_after(kSoundPutBackPoll);
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  dispatch::StoppedFollowers::tell_each(kr_core::Overload{
      [&](follow::Link) { parts_.link->shutdown(); },
      [&](follow::DeskChoices) { handlers_.desk_choices->save_all(now_ms()); },
      [&](follow::SettingsSaves) { settings_saves_.finish_all(); },
      [&](follow::StopRecord) {
        if (!stop_) return;
        std::vector<Ack> acks = std::move(stop_->acks);
        stop_->acks.clear();
        for (Ack& ack : acks) (void)ack.send(kr_core::kOk);
      },
      [&](follow::Waiters) { waiters_.stop_all(); },
  });
  kr_rt::log::info(kTarget, "stopped");
}

// --- requests --------------------------------------------------------------------------------

void Engine::handle_request(kr_api::RequestItem item) {
  namespace table = dispatch::request;
  using R = kr_api::Request;
  // Requests may edit the settings, the roster or the monitor setup the layout reads.
  handlers_.edges->layout_moved();
  // The part that answers each request, or parks its requester.
  auto to = [&item](Subsystem* part) { (void)part->answer(item); };
  std::visit(
      kr_core::Overload{
          [&](const handled_by<table::Engine> auto& request) {
            std::invoke(
                kr_core::Overload{
                    [&](const R::Stop&) {
                      (void)item.reply.send(Response::Done{
                          "korvaned is stopping: keyboard and mouse come home first"});
                      begin_stop("`korvane` asked it to", std::nullopt);
                    },
                    [&](const R::Home&) {
                      come_home(Requester{std::move(item.reply), item.deadline});
                    },
                    [&](const R::Panic&) {
                      panic(Requester{std::move(item.reply), item.deadline});
                    },
                    [&](const R::Move& move) {
                      move_request(move, Requester{std::move(item.reply), item.deadline});
                    },
                    [&](const R::Status&) { (void)item.reply.send(status()); },
                    [&](const R::Travel& travel_asked) {
                      travel(travel_asked, requests::answer_to(std::move(item.reply)));
                    },
                    [&](const R::FirewallCheck&) {
                      (void)item.reply.send(
                          parts_.ask_firewall && parts_.ask_firewall()
                              ? Response::Done{"korvaned looks at the firewall again"}
                              : Response::Done{
                                    "this computer's firewall is not korvaned's to look at"});
                    },
                },
                request);
          },
          [&](const handled_by<table::PeerList> auto&) { to(handlers_.peer_list); },
          [&](const handled_by<table::Files> auto&) { to(handlers_.files); },
          [&](const handled_by<table::Lock> auto&) { to(handlers_.lock); },
          [&](const handled_by<table::Pairing> auto&) { to(handlers_.pairing); },
          [&](const handled_by<table::Headset> auto&) { to(handlers_.headset); },
          [&](const handled_by<table::DeskChoices> auto&) { to(handlers_.desk_choices); },
          [&](const handled_by<table::Clipboard> auto&) { to(handlers_.clipboard); },
          [&](const handled_by<table::Edges> auto&) { to(handlers_.edges); },
          [&](const handled_by<table::Sound> auto&) { to(handlers_.sound); },
          [&](const handled_by<table::Locate> auto&) { to(handlers_.locate); },
      },
      item.request.value);
}

void Engine::move_request(const kr_api::Request::Move& move, Requester requester) {
  kr_api::Travel travel = move.travel.value_or(default_travel());
  if (move.to == "next")
    return switch_to(kr_core::gate::Target::next(), travel, false, std::move(requester));
  if (move.to == "home")
    return switch_to(kr_core::gate::Target::home(), travel, false, std::move(requester));
  auto name = kr_core::id::SeatName::parse(move.to);
  if (!name.ok()) {
    (void)requester.first.send(
        Response::failed(name.error().message(), Said::make("peer_unknown").with("seat", move.to)));
    return;
  }
  // The same choices to the computer that already has them move nothing.
  if (auto seat = route_seat(); (seat && seat_name(*seat) == move.to && same_switch(travel)) ||
                                sound_alone_is(move.to, travel)) {
    (void)requester.first.send(
        Response::Done{fmt::format("what this switch moves is on {} already", move.to)});
    return;
  }
  switch_to(kr_core::gate::Target::seat(std::move(name).value()), travel, false,
            std::move(requester));
}

bool Engine::same_switch(const kr_api::Travel& travel) {
  if (!travel.keyboard && !travel.mouse && (!travel.monitor || travel.sound)) return false;
  if (gate_home() || std::holds_alternative<kr_core::gate::phase::Returning>(gate_.phase)) {
    return false;
  }
  const auto* route = std::get_if<kr_core::gate::phase::Forwarding>(&gate_.phase);
  const auto* waiting = std::get_if<kr_core::gate::phase::Reconnecting>(&gate_.phase);
  if (!route && !waiting) return false;
  const kr_core::gate::Move& carried = route ? route->move : waiting->move;
  if (carried.keyboard != travel.keyboard || carried.mouse != travel.mouse ||
      carried.settle.has_value() != travel.monitor) {
    return false;
  }
  handlers_.sound->switch_still_carries(travel.sound, carried.seat, travel.sound && travel.mic);
  return true;
}

bool Engine::sound_alone_is(const std::string& name, const kr_api::Travel& travel) const {
  if (travel.keyboard || travel.mouse || !travel.sound) return false;
  const auto alone = handlers_.sound->alone_seat();
  return alone && listed_name(*alone) == name;
}

void Engine::come_home(std::optional<Requester> requester) {
  dispatch::HomeFollowers::tell_each(kr_core::Overload{
      [&](dispatch::follow::Sound) { handlers_.sound->forget_alone(); },
      [&](dispatch::follow::Gate) {
        if (!gate_home()) {
          if (requester) {
            waiters_.park(wait_for::Home{}, std::move(requester->first), now_ms(),
                          requester->second - std::chrono::steady_clock::now());
          }
          feed_gate(kr_core::gate::event::Home{});
          return;
        }
        if (!requester) return;
        (void)requester->first.send(
            guest_route().state == guest::RouteState::Vacant
                ? Response::Done{"keyboard and mouse are already here"}
                : Response::Done{"this computer's keyboard and mouse are here; another "
                                 "computer's are on it too: press the panic chord here, or run "
                                 "`korvane panic`, to end that"});
      },
  });
}

void Engine::panic(Requester requester) {
  if (guest_route().state == guest::RouteState::Vacant) {
    if (gate_home()) {
      (void)requester.first.send(
          Response::Done{"nothing to end: this computer's keyboard and mouse are here, and no "
                         "other computer's are on it; any sound that crossed has stopped"});
      return;
    }
    kr_rt::log::info(kTarget, "`korvane panic` was run on this computer: input comes home");
    return come_home(std::move(requester));
  }
  std::string host = seat_name(guest_route().seat);
  kr_rt::log::info(kTarget, "`korvane panic` was run on this computer");
  handlers_.guest->process_events(guest::event::Panic{});
  (void)requester.first.send(Response::Done{fmt::format(
      "ended {0}'s keyboard and mouse on this computer; {0} is blocked here for 1 minute", host)});
}

// --- worker events and capture messages ------------------------------------------------------

void Engine::on_worker_event(WorkerEvent event) {
  namespace table = dispatch::worker;
  // This computer's displays and what the shared monitor shows are read into the layout.
  if (std::holds_alternative<worker::DisplayList>(event) ||
      std::holds_alternative<worker::MonitorWritten>(event) ||
      std::holds_alternative<worker::MonitorRead>(event) ||
      std::holds_alternative<worker::MonitorKeyMoved>(event)) {
    handlers_.edges->layout_moved();
  }
  // The part each report is for; it may move from the report.
  auto to = [&event](Subsystem* part) { (void)part->on_worker_event(event); };
  std::visit(kr_core::Overload{
                 [&](const handled_by<table::SettingsSaves> auto& written) {
                   settings_saves_.written(written.number);
                 },
                 [&](const handled_by<table::SourceRoute> auto&) { to(handlers_.source_route); },
                 [&](const handled_by<table::Monitor> auto&) { to(handlers_.monitor); },
                 [&](const handled_by<table::Clipboard> auto&) { to(handlers_.clipboard); },
                 [&](const handled_by<table::Headset> auto&) { to(handlers_.headset); },
                 [&](const handled_by<table::Edges> auto&) { to(handlers_.edges); },
                 [&](const handled_by<table::Lock> auto&) { to(handlers_.lock); },
                 [&](const handled_by<table::Locate> auto&) { to(handlers_.locate); },
             },
             event);
}

void Engine::on_capture(CaptureMessage message) {
  namespace table = dispatch::capture;
  std::uint64_t now = now_ms();
  std::visit(kr_core::Overload{
                 [&](const handled_by<table::Key> auto& key) {
                   handlers_.source_route->forward_key(key, now);
                 },
                 [&](const handled_by<table::Gesture> auto& gesture) {
                   handlers_.source_route->forward_gesture(gesture);
                 },
                 [&](const handled_by<table::Chord> auto& chord) { on_chord(chord); },
                 [&](const handled_by<table::Report> auto&) {
                   (void)handlers_.source_route->on_capture_report(message);
                 },
                 [&](const handled_by<table::EdgePush> auto& push) {
                   handlers_.edges->on_edge_push(push);
                 },
                 [&](const handled_by<table::ShakeWhenSettled> auto&) {
                   if (gate_home() && guest_route().state == guest::RouteState::Vacant) {
                     handlers_.locate->show(false);
                   }
                 },
             },
             message);
}

void Engine::on_chord(const kr_input::ChordEvent& chord) {
  namespace ev = kr_core::gate::event;
  switch (chord.target.kind()) {
    case kr_core::gate::Target::Kind::Panic:
      if (guest_route().state != guest::RouteState::Vacant) {
        kr_rt::log::info(kTarget, "the panic chord was pressed on this computer");
        handlers_.guest->process_events(guest::event::Panic{});
        if (gate_home()) return;
      } else if (gate_home()) {
        return kr_rt::log::info(kTarget, "the panic chord was pressed with nothing to end");
      }
      kr_rt::log::info(kTarget, "the panic chord brought keyboard and mouse home");
      feed_gate(ev::Panic{});
      return;
    case kr_core::gate::Target::Kind::Home:
      kr_rt::log::info(kTarget, "the home chord was pressed");
      return come_home(std::nullopt);
    case kr_core::gate::Target::Kind::Next:
      kr_rt::log::info(kTarget, "the next-seat chord was pressed");
      return switch_to(chord.target, default_travel(), true, std::nullopt);
    default:
      kr_rt::log::info(kTarget,
                       fmt::format("the chord for {} was pressed",
                                   chord.target.name() ? chord.target.name()->view() : ""));
      return switch_to(chord.target, default_travel(), true, std::nullopt);
  }
}

}  // namespace korvaned::engine
