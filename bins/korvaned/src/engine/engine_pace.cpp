// The pointer's pace and the figures of routes in both directions.

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/log_target.hpp"

namespace korvaned::engine {

namespace {

constexpr std::string_view kFastPointer = "input.pointer.fast.v1";
constexpr std::uint8_t kOnBattery = 2;
// What the pace was chosen for besides the route, one bit each: the power source (on mains,
// on battery, not known) in the two low bits, then game mode and the adaptive pace.
constexpr std::uint8_t kGameBit = 1U << 2;
constexpr std::uint8_t kAdaptiveBit = 1U << 3;

std::optional<guest::MeteredGuest> current_guest(const guest::GuestRoute& route) {
  if (route.state == guest::RouteState::Vacant) return std::nullopt;
  return guest::MeteredGuest{route.seat, route.epoch};
}

}  // namespace

bool Engine::on_battery() const {
  return parts_.power->load(std::memory_order_relaxed) == kOnBattery;
}

void Engine::choose_pointer_pace() {
  PaceInputs in;
  in.game = parts_.settings.game.mode;
  in.adaptive = parts_.settings.game.adaptive;
  in.own_battery = on_battery();
  if (pointer_route_) {
    in.target = pointer_route_->target;
    in.stats = &pointer_route_->stats;
    if (auto it = seats_.find(pointer_route_->target); it != seats_.end()) {
      in.target_known = true;
      in.target_fast = it->second.has(kFastPointer);
    }
  }
  const PaceReason before = pace_reason_;
  pace_reason_ = choose_pace(in, pace_verdict_, now_ms(), parts_.clock->now_us());
  if (!in.target) return;
  if (auto line = pace_change_line(before, pace_reason_, seat_name(*in.target))) {
    kr_rt::log::info(kTarget, *line);
  }
}

void Engine::watch_pace_inputs() {
  std::optional<SeatId> target;
  if (pointer_route_) target = pointer_route_->target;
  const std::uint8_t power = parts_.power->load(std::memory_order_relaxed);
  std::uint8_t conditions = power == 1 ? 0 : power == 2 ? 1 : 2;
  if (parts_.settings.game.mode) conditions |= kGameBit;
  if (parts_.settings.game.adaptive) conditions |= kAdaptiveBit;
  auto inputs = std::make_tuple(pointer_route_.has_value(), target, conditions);
  if (pace_inputs_ == inputs) return;
  pace_inputs_ = inputs;
  choose_pointer_pace();
}

void Engine::end_pointer_route() {
  if (!pointer_route_) return;
  const PointerRoute route = std::move(*pointer_route_);
  pointer_route_.reset();
  if (auto line = route_summary(route.stats, seat_name(route.target), parts_.clock->now_us())) {
    kr_rt::log::info(kTarget, *line);
  }
}

void Engine::sum_up_guest() {
  if (!guest_stats_ || guest_stats_->guest == current_guest(guest_.route())) return;
  const guest::GuestStats stats = std::move(*guest_stats_);
  guest_stats_.reset();
  if (auto line =
          guest::guest_summary(stats, seat_name(stats.guest.seat), parts_.clock->now_us())) {
    kr_rt::log::info(kTarget, *line);
  }
}

void Engine::meter_guest_pointer(const SeatId& sender, std::uint32_t epoch, std::uint32_t seq,
                                 std::chrono::steady_clock::time_point read_at) {
  const guest::GuestRoute& route = guest_.route();
  if (route.state != guest::RouteState::Active || route.seat != sender ||
      static_cast<std::uint32_t>(route.epoch) != epoch || route.last_pointer_seq != seq) {
    return;
  }
  const auto waited = std::chrono::steady_clock::now() - read_at;
  const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
  const std::uint64_t now_us = parts_.clock->now_us();
  guest::GuestStats::start(guest_stats_, {route.seat, route.epoch}, now_us)
      .record(now_us, wait_us > 0 ? static_cast<std::uint64_t>(wait_us) : 0);
}

}  // namespace korvaned::engine
