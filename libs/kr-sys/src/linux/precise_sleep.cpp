#include "kr_sys/precise_sleep.hpp"

#include <cerrno>
#include <ctime>

namespace kr_sys {

void sleep_until_monotonic(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const auto since = deadline.time_since_epoch();
  if (since.count() <= 0) return;
  const auto secs = duration_cast<seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(secs.count());
  at.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
  // An absolute sleep: a signal that cuts it short resumes toward the same moment.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace kr_sys
