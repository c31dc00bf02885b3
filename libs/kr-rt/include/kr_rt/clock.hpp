#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kr_rt/signal.hpp"

namespace kr_rt {

// A time in milliseconds that is never reached: "no deadline".
inline constexpr std::uint64_t kNever = UINT64_MAX;

// Where time comes from for code that schedules by it (the engine), so tests can drive time by
// hand instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an epoch the clock chooses; never goes back.
  virtual std::uint64_t now_ms() const = 0;
  // Microseconds since the same epoch; a clock that counts only milliseconds gives those.
  virtual std::uint64_t now_us() const {
    std::uint64_t ms = now_ms();
    return ms > kNever / 1000 ? kNever : ms * 1000;
  }
  // The steady-clock instant at which now_ms() reaches `ms`, for timers of the operating
  // system; TimePoint::max() when this clock does not move by itself.
  virtual Signal::TimePoint instant_of(std::uint64_t ms) const = 0;
  // Asks the clock to notify `wake` whenever it jumps. Only a hand-driven clock needs this:
  // waiters on real time are woken by their timers.
  virtual void watch(const std::shared_ptr<Signal>& wake) const { (void)wake; }
};

// Real monotonic time, counted from the instant the clock was made.
class SteadyClock final : public Clock {
 public:
  SteadyClock() : start_(std::chrono::steady_clock::now()) {}
  explicit SteadyClock(Signal::TimePoint start) : start_(start) {}

  // Whole milliseconds since the start; an instant before the start counts as 0.
  std::uint64_t now_ms() const override;
  // Whole microseconds since the start, saturating; an instant before the start counts as 0.
  std::uint64_t now_us() const override;
  Signal::TimePoint instant_of(std::uint64_t ms) const override;
  Signal::TimePoint start() const { return start_; }

 private:
  Signal::TimePoint start_;
};

// Time that moves only when a test moves it. Every wait watching it is woken on each move.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t start_ms = 0) : now_us_(to_us(start_ms)) {}

  std::uint64_t now_ms() const override {
    std::uint64_t us = now_us_.load(std::memory_order_acquire);
    return us == kNever ? kNever : us / 1000;
  }
  std::uint64_t now_us() const override { return now_us_.load(std::memory_order_acquire); }
  Signal::TimePoint instant_of(std::uint64_t) const override { return Signal::TimePoint::max(); }
  void watch(const std::shared_ptr<Signal>& wake) const override;

  // Moves time forward by `ms` (saturating) and wakes the watchers.
  void advance(std::uint64_t ms);
  // Sets the time; a value before the current time is a broken invariant.
  void set(std::uint64_t ms);
  // Moves time forward by `us` microseconds (saturating) and wakes the watchers.
  void advance_us(std::uint64_t us);

 private:
  static std::uint64_t to_us(std::uint64_t ms) { return ms >= kNever / 1000 ? kNever : ms * 1000; }
  void wake_watchers();

  // Kept in microseconds; kNever stands for the end of time in both units.
  std::atomic<std::uint64_t> now_us_;
  mutable std::mutex mu_;
  mutable std::vector<std::weak_ptr<Signal>> watchers_;
};

}  // namespace kr_rt
