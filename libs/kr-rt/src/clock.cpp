#include "kr_rt/clock.hpp"

#include <algorithm>
#include <stdexcept>

namespace kr_rt {

std::uint64_t SteadyClock::now_ms() const {
  auto now = std::chrono::steady_clock::now();
  if (now <= start_) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  return static_cast<std::uint64_t>(ms);
}

std::uint64_t SteadyClock::now_us() const {
  auto now = std::chrono::steady_clock::now();
  if (now <= start_) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
  auto secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
  auto rest_us = static_cast<std::uint64_t>(ns % 1'000'000'000) / 1000;
  if (secs > (kNever - rest_us) / 1'000'000) return kNever;
  return secs * 1'000'000 + rest_us;
}

Signal::TimePoint SteadyClock::instant_of(std::uint64_t ms) const {
  using std::chrono::milliseconds;
  // Room left before the steady clock's largest instant, in whole milliseconds.
  auto room = std::chrono::duration_cast<milliseconds>(Signal::TimePoint::max() - start_).count();
  if (room < 0 || ms >= static_cast<std::uint64_t>(room)) return Signal::TimePoint::max();
  return start_ + milliseconds(static_cast<milliseconds::rep>(ms));
}

void ManualClock::watch(const std::shared_ptr<Signal>& wake) const {
  std::lock_guard lk(mu_);
  std::erase_if(watchers_, [](const std::weak_ptr<Signal>& w) { return w.expired(); });
  for (const auto& w : watchers_) {
    if (w.lock() == wake) return;
  }
  watchers_.push_back(wake);
}

void ManualClock::advance(std::uint64_t ms) {
  advance_us(to_us(ms));
}

void ManualClock::advance_us(std::uint64_t us) {
  std::uint64_t now = now_us_.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    next = (kNever - now < us) ? kNever : now + us;
  } while (!now_us_.compare_exchange_weak(now, next, std::memory_order_acq_rel));
  wake_watchers();
}

void ManualClock::set(std::uint64_t ms) {
  const std::uint64_t to = to_us(ms);
  std::uint64_t now = now_us_.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    // A time within the current millisecond keeps the microseconds already passed.
    if (to < now && (now == kNever || ms < now / 1000)) {
      throw std::logic_error("a manual clock cannot go back");
    }
    next = std::max(to, now);
  } while (!now_us_.compare_exchange_weak(now, next, std::memory_order_acq_rel));
  wake_watchers();
}

void ManualClock::wake_watchers() {
  std::vector<std::shared_ptr<Signal>> live;
  {
    std::lock_guard lk(mu_);
    for (const auto& w : watchers_) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  }
  for (const auto& s : live) s->notify();
}

}  // namespace kr_rt
