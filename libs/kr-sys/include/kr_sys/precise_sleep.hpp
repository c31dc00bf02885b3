#pragma once

// Sleeping until a moment on the monotonic clock with the system's high-resolution timer, for
// threads whose whole point is to wake on time.

#include <chrono>

namespace kr_sys {

// Sleeps until `deadline` on the monotonic clock (std::chrono::steady_clock reads the same
// clock); returns at once when it has passed. Interruptions resume the same absolute sleep.
void sleep_until_monotonic(std::chrono::steady_clock::time_point deadline);

}  // namespace kr_sys
