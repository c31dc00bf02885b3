#include "engine/pace_timer.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace korvaned::engine {

void PaceTimer::arm(std::uint64_t at_us) {
  if (armed_at_ == at_us) return;
  armed_at_ = at_us;
  if (thread_) {
    // A pace thread that ended drops the wish; the loop still turns at its own deadlines.
    (void)thread_->try_send(at_us);
    return;
  }
  std::uint64_t waiting = pending_->load(std::memory_order_acquire);
  if (waiting != 0 && waiting <= at_us) return;
  pending_->store(at_us, std::memory_order_release);
  std::uint64_t now = now_us_();
  std::uint64_t wait = at_us > now ? at_us - now : 0;
  if (fallback_) fallback_(wait, at_us, pending_);
}

asio::awaitable<void> pace_fallback_task(std::uint64_t wait_us, std::uint64_t at_us,
                                         std::shared_ptr<PaceTimer::Pending> pending,
                                         std::shared_ptr<kr_rt::Signal> wake) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(std::chrono::microseconds(std::min(wait_us, kLongestPaceWaitUs)));
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::uint64_t expected = at_us;
  (void)pending->compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  wake->notify();
}

}  // namespace korvaned::engine
