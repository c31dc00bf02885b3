#pragma once

#include <chrono>
#include <cstdint>

namespace kr_core {

// Time from a monotonic start instant to now, in whole milliseconds / microseconds; 0 when the
// start lies after now. The engine keeps all of its times as elapsed_ms of its own start.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);
std::uint64_t elapsed_us(std::chrono::steady_clock::time_point start);

}  // namespace kr_core
