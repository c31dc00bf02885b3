#pragma once

// Clocks moved by hand: advance() moves both, set_unix_ms() jumps the wall clock alone, as
// setting the system's time does.

#include <atomic>
#include <cstdint>

#include "kr_sys/clock.hpp"

namespace kr_sys::sim {

class SimClock final : public Clock {
 public:
  explicit SimClock(std::int64_t unix_ms = 0) : unix_ms_(unix_ms) {}
  std::int64_t unix_ms() const override { return unix_ms_.load(); }
  std::int64_t steady_ms() const override { return steady_ms_.load(); }
  // Moves both clocks forward by `ms` (a negative step is refused and moves nothing).
  void advance(std::int64_t ms);
  void set_unix_ms(std::int64_t ms) { unix_ms_.store(ms); }

 private:
  std::atomic<std::int64_t> unix_ms_;
  std::atomic<std::int64_t> steady_ms_{0};
};

}  // namespace kr_sys::sim
