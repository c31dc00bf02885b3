#include <fmt/format.h>

#include "engine/clipboard/clipboard.hpp"
#include "engine/edge/edge_handle.hpp"
#include "engine/engine.hpp"
#include "engine/key_state.hpp"
#include "engine/log_target.hpp"

// The source end of a route: the capture lease, the route's keys, gestures and pointer state,
// the capture key setup and the capture side's own reports.
namespace korvaned::engine {

namespace {

namespace gate = kr_core::gate;
using kr_core::gate::add_ms;
using kr_rt::log::Level;

// A key's age travels in 16 bits.
constexpr std::uint64_t kLongestKeyAgeMs = 65535;

}  // namespace

// The seat a move or route aims at: from the ask to the wait for reconnection, and the seat
// input is coming back from.
std::optional<SeatId> aimed_seat(const gate::GatePhase& phase) {
  return std::visit(
      [](const auto& p) -> std::optional<SeatId> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, gate::phase::Returning>) {
          return p.seat;
        } else if constexpr (std::is_same_v<P, gate::phase::Idle> ||
                             std::is_same_v<P, gate::phase::CheckingKeys>) {
          return std::nullopt;
        } else {
          return p.move.seat;
        }
      },
      phase);
}

// --- periodic items --------------------------------------------------------------------------

void Engine::renew_capture_lease(std::uint64_t now) {
  gate::GateWord& word = *parts_.gate_word;
  gate::GateState state = word.load();
  bool held = !gate_home() || state.guard;
  if (!held || now < lease_renew_ms_) return;
  if (state.kind != gate::GatePosition::Local) (void)word.renew(state.generation, now);
  if (parts_.cells->renew.exchange(1, std::memory_order_acq_rel) == 0) {
    (void)parts_.capture->send(capture::LeaseRenewed{});
  }
  lease_renew_ms_ = add_ms(now, kLeaseRenewMs);
}

void Engine::watch_capture_generation(std::uint64_t now) {
  if (!pointer_route_ || parts_.gate_word->load().generation.value == pointer_route_->generation) {
    capture_mismatch_since_.reset();
    return;
  }
  if (!capture_mismatch_since_) {
    capture_mismatch_since_ = now;
    return;
  }
  if (now < add_ms(*capture_mismatch_since_, kCaptureMismatchMs)) return;
  capture_mismatch_since_.reset();
  kr_rt::log::warn(kTarget,
                   "the keyboard came home without a word from capture (its notice was lost); "
                   "ending the route");
  feed_gate(gate::event::CaptureStopped{"its notice was lost"});
}

// --- the route's setup -----------------------------------------------------------------------

void Engine::begin_pointer_route(const SeatId& target, gate::Generation generation) {
  std::optional<kr_core::Platform> platform;
  {
    std::shared_lock lock(parts_.roster->lock);
    for (const auto& peer : parts_.roster->roster.peers) {
      if (peer.id == target) platform = peer.platform;
    }
  }
  end_pointer_route();
  PointerRoute route;
  route.stats.started_us = parts_.clock->now_us();
  route.target = target;
  route.generation = generation.value;
  route.epoch = static_cast<std::uint32_t>(gate_.epoch);
  route.keys = key_mapping(parts_.own_platform, platform, parts_.other_os);
  if (!route.keys.swaps.empty()) {
    kr_rt::log::info(kTarget, fmt::format("keys typed here follow the system of {} ({}): [keys] "
                                          "other_os = \"{}\"",
                                          seat_name(target), *platform,
                                          kr_core::chord::other_os_name(parts_.other_os)));
  }
  pointer_route_ = std::move(route);
  capture_mismatch_since_.reset();
  lease_renew_ms_ = now_ms();
}

void Engine::update_capture_keys() {
  std::optional<kr_core::chord::KeyChord> panic;
  if (auto seat = aimed_seat(gate_.phase)) {
    if (auto it = seats_.find(*seat); it != seats_.end()) panic = it->second.panic;
  }
  if (applied_target_panic_.has_value() && *applied_target_panic_ == panic) return;
  applied_target_panic_ = panic;
  kr_input::CaptureKeys keys = parts_.bindings;
  keys.also_panic.clear();
  if (panic) {
    bool own = false;
    for (const auto& entry : parts_.bindings.chords()) own = own || entry.second == *panic;
    if (!own) keys.also_panic.push_back(*panic);
  }
  if (capture_keys_sent_ == keys) return;
  capture_keys_sent_ = keys;
  (void)parts_.capture->send(capture::Keys{std::move(keys)});
}

void Engine::on_route_sent(const gate::command::Send& send) {
  std::uint32_t epoch = static_cast<std::uint32_t>(gate_.epoch);
  if (std::holds_alternative<gate::out::Activate>(send.message)) {
    if (activated_route_ == std::make_pair(send.to, epoch)) return;
    activated_route_ = std::make_pair(send.to, epoch);
    // The clipboard follows the keyboard to the target.
    clipboard_->route_activated(send.to, epoch);
    return;
  }
  if (std::holds_alternative<gate::out::Release>(send.message) && activated_route_ &&
      activated_route_->first == send.to && activated_route_->second == epoch) {
    activated_route_.reset();
    clipboard_->keys_let_go(send.to, epoch);
  }
}

// --- keys, gestures and pointer state --------------------------------------------------------

void Engine::forward_key(const kr_input::KeyEvent& key, std::uint64_t now) {
  if (!pointer_route_) return;
  PointerRoute& route = *pointer_route_;
  if (key.down && key.generation != parts_.gate_word->load().generation.value) return;
  if (key.generation != route.generation) return;
  last_forward_ms_ = now;
  ++route.key_seq;
  kr_link::KeyRecord record;
  record.epoch = route.epoch;
  record.seq = route.key_seq;
  record.page = key.usage_page;
  record.usage = map_usage(route.keys, key.usage_page, key.usage_id);
  record.down = key.down;
  record.waited_ms =
      static_cast<std::uint16_t>(key.time >= now ? 0 : std::min(now - key.time, kLongestKeyAgeMs));
  put_key_pointer(record, KeyPointer{key.pointer_count, key.pointer_x, key.pointer_y});
  auto sent = parts_.link->send_key(route.target, record);
  if (!sent.ok()) feed_gate(gate::event::KeyNotSent{sent.error().message()});
}

void Engine::forward_gesture(const kr_input::GestureEvent& gesture, std::uint64_t now) {
  if (!pointer_route_) return;
  const PointerRoute& route = *pointer_route_;
  if (gesture.generation != parts_.gate_word->load().generation.value ||
      gesture.generation != route.generation) {
    return;
  }
  auto it = seats_.find(route.target);
  if (it == seats_.end() || !it->second.has("input.gesture.v1")) {
    kr_rt::log::debug(kTarget, "the other computer takes no gestures: update korvane there");
    return;
  }
  last_forward_ms_ = now;
  (void)parts_.link->send(route.target, kr_core::msg::Gesture{route.epoch, gesture.kind});
}

void Engine::send_pointer(const SeatId& to, const kr_link::PointerDatagram& d) {
  (void)parts_.link->send_datagram(to, d);
}

// --- capture's own reports -------------------------------------------------------------------

void Engine::on_capture_report(const CaptureMessage& message) {
  namespace ev = gate::event;
  if (const auto* lapsed = std::get_if<kr_input::LeaseExpired>(&message)) {
    kr_rt::log::warn(kTarget,
                     lapsed->engine_stopped
                         ? "korvaned stopped renewing its lease, so capture brought the keyboard "
                           "home"
                         : "the other computer's answers stopped renewing the lease, so capture "
                           "brought the keyboard home");
    return feed_gate(ev::LeaseLapsed{});
  }
  if (std::holds_alternative<kr_input::EarlyKey>(message)) return feed_gate(ev::GuardKeyDown{});
  if (std::holds_alternative<kr_input::HomeConfirmed>(message)) {
    return feed_gate(ev::GuardKeysUp{});
  }
  if (const auto* lost = std::get_if<kr_input::CaptureLost>(&message)) {
    std::string text = fmt::format("keyboard capture stopped working: {}", lost->sentence);
    kr_rt::log::warn(kTarget, text);
    capture_stop_reason_ = lost->sentence;
    post(std::move(text), kr_api::Said::make("input_capture_lost").with("why", lost->sentence),
         std::nullopt, now_ms());
    return feed_gate(ev::CaptureStopped{lost->sentence});
  }
  if (const auto* notice = std::get_if<kr_input::CaptureNotice>(&message)) {
    std::string text = fmt::format("keyboard capture: {}", notice->text);
    kr_rt::log::warn(kTarget, text);
    post(std::move(text), kr_api::Said::make("input_capture_notice").with("why", notice->text),
         std::nullopt, now_ms());
    return;
  }
  if (std::holds_alternative<kr_input::LockedAway>(message)) {
    if (!gate_home()) {
      kr_rt::log::warn(kTarget,
                       "this computer locked its screen while its keyboard was on another "
                       "computer, so the keyboard and mouse come back to it: its password is "
                       "typed here, never on the other computer");
    }
    return feed_gate(ev::ScreenLocked{});
  }
  if (const auto* push = std::get_if<kr_input::EdgePushEvent>(&message)) {
    return edges_->on_edge_push(*push);
  }
  if (std::holds_alternative<kr_input::ShakeEvent>(message)) {
    if (gate_home() && guest_.route().state == guest::RouteState::Vacant) show_ring(false);
    return;
  }
  kr_rt::log::debug(kTarget, "a capture message for a later part of the engine was dropped",
                    {{"kind", kr_rt::log::number(static_cast<std::uint64_t>(message.index()))}});
}

}  // namespace korvaned::engine
