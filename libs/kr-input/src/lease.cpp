#include "kr_input/lease.hpp"

namespace kr_input {

using kr_core::gate::GatePosition;
using kr_core::gate::GateState;
using kr_core::gate::Lapse;

LeaseView Lease::check(std::uint64_t now_ms) {
  if (auto lapsed = gate_->lapse(now_ms)) {
    offer_captured(LeaseExpired{lapsed->lease == Lapse::Engine}, now_ms);
  }
  const GateState s = gate_->load();
  LeaseView v;
  v.generation = s.generation.value;
  v.came_home = s.guard;
  if (s.guard) v.came_home_at = gate_->came_home_at();
  switch (s.kind) {
    case GatePosition::Local:
      v.state = RouteState::Local;
      break;
    case GatePosition::Hold:
      v.state = RouteState::Hold;
      break;
    case GatePosition::Remote:
      v.state = RouteState::Remote;
      break;
  }
  return v;
}

bool Lease::offer_captured(CaptureEvent event, std::uint64_t now_ms) {
  if (sink_->offer(std::move(event))) return true;
  drop_rule(now_ms);
  return false;
}

void Lease::drop_rule(std::uint64_t now_ms) {
  ++dropped_;
  if (gate_->load().kind != GatePosition::Local) gate_->come_home(now_ms);
}

}  // namespace kr_input
