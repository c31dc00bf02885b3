#include "kr_sys/sim/clock.hpp"

namespace kr_sys::sim {

void SimClock::advance(std::int64_t ms) {
  if (ms <= 0) return;
  unix_ms_ += ms;
  steady_ms_ += ms;
}

}  // namespace kr_sys::sim
