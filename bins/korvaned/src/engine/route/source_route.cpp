#include "engine/route/source_route.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "engine/features.hpp"
#include "engine/key_state.hpp"
#include "engine/log_target.hpp"
#include "engine/problems.hpp"
#include "engine/seat_entry.hpp"
#include "kr_api/status.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/phase.hpp"
#include "kr_core/platform_format.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::route {

namespace {

namespace gate = kr_core::gate;
using kr_core::gate::add_ms;
using kr_core::id::SeatId;

// A key's age travels in 16 bits.
constexpr std::uint64_t kLongestKeyAgeMs = 65535;

constexpr std::string_view kFastPointer = "input.pointer.fast.v1";
constexpr std::uint8_t kOnBattery = 2;
// What the pace was chosen for besides the route, one bit each: the power source (on mains,
// on battery, not known) in the two low bits, then game mode and the adaptive pace.
constexpr std::uint8_t kGameBit = 1U << 2;
constexpr std::uint8_t kAdaptiveBit = 1U << 3;

std::string capture_text(const std::optional<std::string>& failure, const CaptureCells& cells) {
  if (cells.read_health() == CaptureHealth::Ok) return "ok";
  if (cells.read_health() == CaptureHealth::Blind) {
    return failure.value_or(
        "capture cannot see the keyboard now: an elevated window or Secure Input is in front");
  }
  if (!failure) return "off";
  return fmt::format("off; the last attempt said: {}", *failure);
}

}  // namespace

SourceRoute::SourceRoute(Identity& who, Seats& seats, const GateView& gate_view,
                         GateDriver& gate_driver, SettingsStore& settings, LinkSender& link,
                         ProblemList& problems, SourceParts parts)
    : who_(who),
      seats_(seats),
      gate_view_(gate_view),
      gate_driver_(gate_driver),
      settings_(settings),
      link_(link),
      problems_(problems),
      parts_(std::move(parts)),
      pace_timer_(parts_.pace_thread, [clock = parts_.clock] { return clock->now_us(); }) {}

bool SourceRoute::gate_home() const {
  return std::holds_alternative<gate::phase::Idle>(gate_view_.gate().phase);
}

// --- worker reports and status ---------------------------------------------------------------

bool SourceRoute::on_worker_event(WorkerEvent& event) {
  if (auto* started = std::get_if<worker::CaptureStarted>(&event)) {
    // The trace and what is kept of the outcome come first, so that the move's trace shows the
    // capture before the gate's answer to it.
    if (started->outcome.ok()) {
      gate_driver_.trace("capture taken");
      capture_stop_reason_.reset();
      problems_.clear_code("input_capture_failed");
      problems_.clear_code("input_capture_lost");
      const auto& locks = started->outcome.value();
      gate_driver_.feed_gate(gate::event::CaptureStarted{gate::LockKeys{
          static_cast<std::uint8_t>(locks.caps_lock), static_cast<std::uint8_t>(locks.num_lock)}});
    } else {
      capture_stop_reason_ = started->outcome.error();
      gate_driver_.trace(fmt::format("capture could not start: {}", started->outcome.error()));
      gate_driver_.feed_gate(gate::event::CaptureStarted{started->outcome.error()});
    }
    return true;
  }
  if (auto* answer = std::get_if<worker::CaptureAnswer>(&event)) {
    if (answer->purpose != 0) {
      on_health(*answer);
      return true;
    }
    if (answer->outcome.ok()) {
      gate_driver_.feed_gate(gate::event::KeysState{!answer->outcome.value()});
    } else {
      gate_driver_.feed_gate(gate::event::KeysState{answer->outcome.error()});
    }
    return true;
  }
  return false;
}

void SourceRoute::on_health(const worker::CaptureAnswer& answer) {
  if (answer.outcome.ok()) {
    bool hook = parts_.cells->hook.load(std::memory_order_relaxed) != 0;
    kr_rt::log::info(kTarget,
                     fmt::format("keyboard capture answers (health {}); pointer deltas {}",
                                 health_name(parts_.cells->read_health()),
                                 hook ? "carry this computer's acceleration" : "are raw counts"));
    return;
  }
  const std::string& why = answer.outcome.error();
  std::string sentence = fmt::format("keyboard capture cannot work now: {}", why);
  kr_rt::log::warn(kTarget, sentence);
  capture_stop_reason_ = why;
  problems_.raise(std::move(sentence),
                  answer.permission ? kr_api::Said::make("input_permission")
                                    : kr_api::Said::make("input_capture_failed").with("why", why));
}

std::optional<std::uint64_t> SourceRoute::deadline() const {
  std::optional<std::uint64_t> d;
  auto take = [&](std::uint64_t t) {
    if (!d || t < *d) d = t;
  };
  // While capture is held its lease is renewed every 20 ms; a generation that left the route
  // is looked at again when its grace ends.
  if (!gate_home() || parts_.gate_word->load().guard) take(lease_renew_ms_);
  if (capture_mismatch_since_) take(add_ms(*capture_mismatch_since_, kCaptureMismatchMs));
  return d;
}

std::optional<std::uint32_t> SourceRoute::link_us_to(const kr_core::id::SeatId& seat) const {
  const RouteStats* stats = nullptr;
  if (pointer_route_) {
    if (pointer_route_->target == seat) stats = &pointer_route_->stats;
  } else if (ended_stats_ && ended_stats_->first == seat) {
    stats = &ended_stats_->second;
  }
  if (!stats) return std::nullopt;
  const auto median = stats->round_trips.snapshot(parts_.clock->now_us()).median();
  if (!median) return std::nullopt;
  return *median / 2;
}

void SourceRoute::fill_status(kr_api::Status& out) {
  out.capture = capture_text(capture_stop_reason_, *parts_.cells);
  out.latency.pointer = pointer_sent();
}

std::optional<kr_api::PointerSent> SourceRoute::pointer_sent() {
  // Figures only while pointer reports go out: the gate word forwards input.
  if (!pointer_route_ || parts_.gate_word->load().kind != gate::GatePosition::Remote) {
    return std::nullopt;
  }
  const std::uint64_t now_us = parts_.clock->now_us();
  const RouteStats& stats = pointer_route_->stats;
  requests::PointerFigures figures;
  figures.to = who_.seat_name(pointer_route_->target);
  figures.gaps = stats.intervals.snapshot(now_us);
  figures.waits = stats.waits.snapshot(now_us);
  figures.round_trips = stats.round_trips.snapshot(now_us);
  figures.there = stats.peer_delay;
  figures.pace = static_cast<std::uint8_t>(pace_reason_);
  figures.slower_there = slower_there();
  return requests::pointer_sent(figures, now_us);
}

bool SourceRoute::slower_there() const {
  if (!settings_.settings().game.mode) return false;
  // A target that is not connected, or whose Hello did not list the desk's game mode, takes
  // only the slower rate.
  const std::optional<SeatId> target = kr_core::gate::aimed_seat(gate_view_.gate().phase);
  const SeatEntry* entry = target ? seats_.connected_entry(*target) : nullptr;
  return entry == nullptr || !entry->has(features::kGame);
}

// --- periodic items --------------------------------------------------------------------------

void SourceRoute::renew_lease(std::uint64_t now) {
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

void SourceRoute::watch_generation(std::uint64_t now) {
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
  gate_driver_.feed_gate(gate::event::CaptureStopped{"its notice was lost"});
}

bool SourceRoute::on_battery() const {
  return parts_.power->load(std::memory_order_relaxed) == kOnBattery;
}

void SourceRoute::choose_pace() {
  PaceInputs in;
  in.game = settings_.settings().game.mode;
  in.adaptive = settings_.settings().game.adaptive;
  in.own_battery = on_battery();
  if (pointer_route_) {
    in.target = pointer_route_->target;
    in.stats = &pointer_route_->stats;
    if (const SeatEntry* entry = seats_.connected_entry(pointer_route_->target)) {
      in.target_known = true;
      in.target_fast = entry->has(kFastPointer);
    }
  }
  const PaceReason before = pace_reason_;
  pace_reason_ = engine::choose_pace(in, pace_verdict_, who_.now(), parts_.clock->now_us());
  if (!in.target) return;
  if (auto line = pace_change_line(before, pace_reason_, who_.seat_name(*in.target))) {
    kr_rt::log::info(kTarget, *line);
  }
}

void SourceRoute::watch_pace_inputs() {
  std::optional<SeatId> target;
  if (pointer_route_) target = pointer_route_->target;
  const std::uint8_t power = parts_.power->load(std::memory_order_relaxed);
  std::uint8_t conditions = power == 1 ? 0 : power == 2 ? 1 : 2;
  if (settings_.settings().game.mode) conditions |= kGameBit;
  if (settings_.settings().game.adaptive) conditions |= kAdaptiveBit;
  auto inputs = std::make_tuple(pointer_route_.has_value(), target, conditions);
  if (pace_inputs_ == inputs) return;
  pace_inputs_ = inputs;
  choose_pace();
}

void SourceRoute::repeat_state(const SeatId& pinged) {
  if (pointer_route_) (void)repeat_pointer_state(*pointer_route_, pinged, *this);
}

void SourceRoute::send_state(std::uint64_t now) {
  if (pointer_route_ && parts_.gate_word->load().kind == gate::GatePosition::Remote) {
    send_pointer_state(*pointer_route_, *parts_.pointer, pace_slot_us(pace_reason_), now, *this);
  }
}

// --- the route's setup -----------------------------------------------------------------------

void SourceRoute::begin(const SeatId& target, gate::Generation generation) {
  std::optional<kr_core::Platform> platform;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    for (const auto& peer : roster.roster.peers) {
      if (peer.id == target) platform = peer.platform;
    }
  }
  end();
  PointerRoute route;
  route.stats.started_us = parts_.clock->now_us();
  route.target = target;
  route.generation = generation.value;
  route.epoch = static_cast<std::uint32_t>(gate_view_.gate().epoch);
  route.keys = key_mapping(parts_.own_platform, platform, parts_.other_os);
  if (!route.keys.swaps.empty()) {
    kr_rt::log::info(kTarget, fmt::format("keys typed here follow the system of {} ({}): [keys] "
                                          "other_os = \"{}\"",
                                          who_.seat_name(target), *platform,
                                          kr_core::chord::other_os_name(parts_.other_os)));
  }
  pointer_route_ = std::move(route);
  ended_stats_.reset();
  capture_mismatch_since_.reset();
  lease_renew_ms_ = who_.now();
}

void SourceRoute::end() {
  if (!pointer_route_) return;
  PointerRoute route = std::move(*pointer_route_);
  pointer_route_.reset();
  if (auto line =
          route_summary(route.stats, who_.seat_name(route.target), parts_.clock->now_us())) {
    kr_rt::log::info(kTarget, *line);
  }
  ended_stats_.emplace(route.target, std::move(route.stats));
}

void SourceRoute::set_accelerated(bool accelerated) {
  if (pointer_route_) pointer_route_->accelerated = accelerated;
}

void SourceRoute::update_capture_keys() {
  std::optional<kr_core::chord::KeyChord> panic;
  if (auto seat = kr_core::gate::aimed_seat(gate_view_.gate().phase)) {
    if (const SeatEntry* entry = seats_.connected_entry(*seat)) panic = entry->panic;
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

RouteKeys SourceRoute::on_route_sent(const gate::command::Send& send) {
  std::uint32_t epoch = static_cast<std::uint32_t>(gate_view_.gate().epoch);
  if (std::holds_alternative<gate::out::Activate>(send.message)) {
    if (activated_route_ == std::make_pair(send.to, epoch)) return RouteKeys::Same;
    activated_route_ = std::make_pair(send.to, epoch);
    return RouteKeys::Activated;
  }
  if (std::holds_alternative<gate::out::Release>(send.message) && activated_route_ &&
      activated_route_->first == send.to && activated_route_->second == epoch) {
    activated_route_.reset();
    return RouteKeys::LetGo;
  }
  return RouteKeys::Same;
}

void SourceRoute::note_ping(const SeatId& to, std::uint32_t seq) {
  if (pointer_route_ && pointer_route_->target == to) {
    pointer_route_->stats.note_ping(seq, parts_.clock->now_us());
  }
}

void SourceRoute::ping_answered(const SeatId& from, std::uint32_t seq, std::uint16_t wait_p50,
                                std::uint16_t wait_p99, std::optional<bool> on_battery) {
  if (pointer_route_ && pointer_route_->target == from) {
    pointer_route_->stats.answer(seq, parts_.clock->now_us(), wait_p50, wait_p99, on_battery);
  }
}

// --- keys, gestures and pointer state --------------------------------------------------------

void SourceRoute::forward_key(const kr_input::KeyEvent& key, std::uint64_t now) {
  if (!pointer_route_) return;
  PointerRoute& route = *pointer_route_;
  if (key.down && key.generation != parts_.gate_word->load().generation.value) return;
  if (key.generation != route.generation) return;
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
  auto sent = link_.send_key(route.target, record);
  if (!sent.ok()) gate_driver_.feed_gate(gate::event::KeyNotSent{sent.error().message()});
}

void SourceRoute::forward_gesture(const kr_input::GestureEvent& gesture) {
  if (!pointer_route_) return;
  const PointerRoute& route = *pointer_route_;
  if (gesture.generation != parts_.gate_word->load().generation.value ||
      gesture.generation != route.generation) {
    return;
  }
  const SeatEntry* entry = seats_.connected_entry(route.target);
  if (entry == nullptr || !entry->has("input.gesture.v1")) {
    kr_rt::log::debug(kTarget, "the other computer takes no gestures: update korvane there");
    return;
  }
  (void)link_.send(route.target, kr_core::msg::Gesture{route.epoch, gesture.kind});
}

void SourceRoute::send_pointer(const SeatId& to, const kr_link::PointerDatagram& d) {
  (void)link_.send_datagram(to, d);
}

// --- capture's own reports -------------------------------------------------------------------

bool SourceRoute::on_capture_report(const CaptureMessage& message) {
  namespace ev = gate::event;
  if (const auto* lapsed = std::get_if<kr_input::LeaseExpired>(&message)) {
    kr_rt::log::warn(kTarget,
                     lapsed->engine_stopped
                         ? "korvaned stopped renewing its lease, so capture brought the keyboard "
                           "home"
                         : "the other computer's answers stopped renewing the lease, so capture "
                           "brought the keyboard home");
    gate_driver_.feed_gate(ev::LeaseLapsed{});
    return true;
  }
  if (std::holds_alternative<kr_input::EarlyKey>(message)) {
    gate_driver_.feed_gate(ev::GuardKeyDown{});
    return true;
  }
  if (std::holds_alternative<kr_input::HomeConfirmed>(message)) {
    gate_driver_.feed_gate(ev::GuardKeysUp{});
    return true;
  }
  if (const auto* lost = std::get_if<kr_input::CaptureLost>(&message)) {
    std::string text = fmt::format("keyboard capture stopped working: {}", lost->sentence);
    kr_rt::log::warn(kTarget, text);
    capture_stop_reason_ = lost->sentence;
    problems_.note(std::move(text),
                   kr_api::Said::make("input_capture_lost").with("why", lost->sentence), who_.now(),
                   std::nullopt);
    gate_driver_.feed_gate(ev::CaptureStopped{lost->sentence});
    return true;
  }
  if (const auto* notice = std::get_if<kr_input::CaptureNotice>(&message)) {
    std::string text = fmt::format("keyboard capture: {}", notice->text);
    kr_rt::log::warn(kTarget, text);
    problems_.note(std::move(text),
                   kr_api::Said::make("input_capture_notice").with("why", notice->text), who_.now(),
                   std::nullopt);
    return true;
  }
  if (std::holds_alternative<kr_input::LockedAway>(message)) {
    if (!gate_home()) {
      kr_rt::log::warn(kTarget,
                       "this computer locked its screen while its keyboard was on another "
                       "computer, so the keyboard and mouse come back to it: its password is "
                       "typed here, never on the other computer");
    }
    gate_driver_.feed_gate(ev::ScreenLocked{});
    return true;
  }
  return false;
}

}  // namespace korvaned::engine::route
