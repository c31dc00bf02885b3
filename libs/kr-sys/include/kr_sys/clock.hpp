#pragma once

// The clocks: the wall clock (for timestamps people read) and a monotonic clock (for waits).

#include <cstdint>

namespace kr_sys {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC; may jump when the system's time is set.
  virtual std::int64_t unix_ms() const = 0;
  // Milliseconds since an instant the clock chooses; never goes back.
  virtual std::int64_t steady_ms() const = 0;
};

// The chosen backend's clocks.
std::int64_t unix_ms_now();
std::int64_t steady_ms_now();

}  // namespace kr_sys
