#include "kr_core/elapsed.hpp"

namespace kr_core {

namespace {

// Nanoseconds from start to now; the clock's signed count keeps the unsigned difference exact.
std::uint64_t elapsed_ns(std::chrono::steady_clock::time_point start) {
  using std::chrono::nanoseconds;
  auto now = std::chrono::steady_clock::now();
  if (start >= now) return 0;
  auto from = static_cast<std::uint64_t>(
      std::chrono::duration_cast<nanoseconds>(start.time_since_epoch()).count());
  auto to = static_cast<std::uint64_t>(
      std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count());
  return to - from;
}

}  // namespace

// Whole seconds scaled plus the sub-second part; the nanosecond range of the clock keeps both
// results below the 64-bit limit, so no saturation is ever needed.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  std::uint64_t ns = elapsed_ns(start);
  return ns / 1'000'000'000 * 1000 + ns % 1'000'000'000 / 1'000'000;
}

std::uint64_t elapsed_us(std::chrono::steady_clock::time_point start) {
  std::uint64_t ns = elapsed_ns(start);
  return ns / 1'000'000'000 * 1'000'000 + ns % 1'000'000'000 / 1000;
}

}  // namespace kr_core
