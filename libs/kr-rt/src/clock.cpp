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
  std::uint64_t now = now_.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    next = (kNever - now < ms) ? kNever : now + ms;
  } while (!now_.compare_exchange_weak(now, next, std::memory_order_acq_rel));
  wake_watchers();
}

void ManualClock::set(std::uint64_t ms) {
  std::uint64_t now = now_.load(std::memory_order_relaxed);
  do {
    if (ms < now) throw std::logic_error("a manual clock cannot go back");
  } while (!now_.compare_exchange_weak(now, ms, std::memory_order_acq_rel));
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
