#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kr_rt/queue.hpp"
#include "kr_rt/signal.hpp"

namespace korvaned::engine {

// The longest a fallback wake-up waits: 30 years.
inline constexpr std::uint64_t kLongestPaceWaitUs = 946'080'000ULL * 1'000'000;

// Wakes the engine loop at a microsecond its millisecond deadlines cannot express: through the
// pace thread when it runs, else through a timer task on the runtime. Used on the engine task.
class PaceTimer {
 public:
  // The wake time the fallback task still waits for, 0 when none.
  using Pending = std::atomic<std::uint64_t>;
  // Starts a fallback task that waits `wait_us`, then clears `pending` when it still holds
  // `at_us` and wakes the loop.
  using Fallback = std::function<void(std::uint64_t wait_us, std::uint64_t at_us,
                                      std::shared_ptr<Pending> pending)>;

  PaceTimer(std::optional<kr_rt::Sender<std::uint64_t>> thread,
            std::function<std::uint64_t()> now_us)
      : thread_(std::move(thread)), now_us_(std::move(now_us)) {}

  // How fallback tasks start; without one a fallback arming is dropped and the loop turns at
  // its own deadlines.
  void set_fallback(Fallback fallback) { fallback_ = std::move(fallback); }
  // One wake-up of the engine loop at `at_us` (engine clock, microseconds).
  void arm(std::uint64_t at_us);
  bool has_thread() const { return thread_.has_value(); }
  std::uint64_t pending() const { return pending_->load(std::memory_order_acquire); }

 private:
  std::optional<kr_rt::Sender<std::uint64_t>> thread_;
  std::function<std::uint64_t()> now_us_;
  Fallback fallback_;
  std::optional<std::uint64_t> armed_at_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>(0);
};

// The fallback task: sleeps `wait_us` on the runtime's timer, clears `pending` when it still
// holds `at_us` (a later arming's value is left alone) and wakes `wake` once.
asio::awaitable<void> pace_fallback_task(std::uint64_t wait_us, std::uint64_t at_us,
                                         std::shared_ptr<PaceTimer::Pending> pending,
                                         std::shared_ptr<kr_rt::Signal> wake);

}  // namespace korvaned::engine
