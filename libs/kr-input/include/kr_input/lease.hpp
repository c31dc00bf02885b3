#pragma once

#include <cstdint>
#include <memory>

#include "kr_core/gate/word.hpp"
#include "kr_input/capture_event.hpp"

namespace kr_input {

// Where a captured event goes, as the gate word and its leases say.
enum class RouteState : std::uint8_t {
  Local,   // the gate is Local, or a lease just ran out
  Hold,    // held back until the route stands
  Remote,  // forwarded to the route's seat
};

struct LeaseView {
  RouteState state = RouteState::Local;
  std::uint64_t generation = 0;
  bool came_home = false;
  std::uint64_t came_home_at = 0;
};

// The capture lease over the shared gate word, and the drop rule: a captured event the queue
// cannot take brings a standing route home, so no captured key is lost silently.
class Lease {
 public:
  Lease(std::shared_ptr<kr_core::gate::GateWord> gate, std::shared_ptr<CaptureSink> sink)
      : gate_(std::move(gate)), sink_(std::move(sink)) {}

  // Made for every captured key, button, wheel turn and motion before it is handled. A lapsed
  // lease brings input home, offers LeaseExpired and reads as Local with the new generation.
  LeaseView check(std::uint64_t now_ms);

  // Offers an event of the captured stream; when it does not fit, the drop rule applies.
  bool offer_captured(CaptureEvent event, std::uint64_t now_ms);
  // Offers an event that is only dropped when it does not fit (hot-key chords, shakes, pushes).
  bool offer(CaptureEvent event) { return sink_->offer(std::move(event)); }

  // Counts a dropped offer and brings a standing route home.
  void drop_rule(std::uint64_t now_ms);
  // Input comes home by itself (guarded, next generation) unless it is already so.
  void come_home(std::uint64_t now_ms) { gate_->come_home(now_ms); }

  std::uint64_t dropped() const { return dropped_; }
  kr_core::gate::GateWord& gate() const { return *gate_; }

 private:
  std::shared_ptr<kr_core::gate::GateWord> gate_;
  std::shared_ptr<CaptureSink> sink_;
  std::uint64_t dropped_ = 0;
};

}  // namespace kr_input
