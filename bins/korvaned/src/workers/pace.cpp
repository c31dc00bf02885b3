#include "workers/pace.hpp"

#include <limits>

#include "kr_sys/precise_sleep.hpp"

namespace korvaned::workers {
namespace {

// About a century in microseconds: far beyond any wait, well inside the clock's range.
constexpr std::uint64_t kLongestSleepUs = 100ULL * 366 * 24 * 3600 * 1'000'000;

}  // namespace

std::uint64_t elapsed_us(Instant start, Instant now) {
  if (now <= start) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  const auto secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
  const auto rest_us = static_cast<std::uint64_t>(ns % 1'000'000'000) / 1000;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (secs > (kMax - rest_us) / 1'000'000) return kMax;
  return secs * 1'000'000 + rest_us;
}

std::optional<Instant> pace_deadline(Instant start, Instant now, std::uint64_t wake_us) {
  const std::uint64_t elapsed = elapsed_us(start, now);
  if (wake_us <= elapsed) return std::nullopt;
  const std::uint64_t wait = wake_us - elapsed;
  if (wait > kLongestSleepUs) return now + std::chrono::microseconds(kLongestSleepUs);
  return now + std::chrono::microseconds(wait);
}

void run_pace(kr_rt::Receiver<std::uint64_t> times, Instant start,
              std::shared_ptr<kr_rt::Signal> wake) {
  while (auto first = times.recv()) {
    std::uint64_t wake_us = *first;
    // Only the latest wish counts.
    for (auto more = times.try_recv(); more; more = times.try_recv()) wake_us = *more;
    if (auto deadline = pace_deadline(start, std::chrono::steady_clock::now(), wake_us)) {
      kr_sys::sleep_until_monotonic(*deadline);
    }
    wake->notify();
  }
}

}  // namespace korvaned::workers
