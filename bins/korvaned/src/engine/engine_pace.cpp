// The pointer's pace and the figures of the route to another computer.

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

}  // namespace korvaned::engine
