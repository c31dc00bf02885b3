#pragma once
// A one-way event for any number of waiters: once set it stays set, every waiter parked on it
// wakes, and every later wait completes at once. Set from any thread. A wait can be cancelled
// (it then ends like a wake-up), so it can be raced against a timer with the awaitable
// operators.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "wait_op.hpp"

namespace kr_link::quic::detail {

class Latch {
 public:
  explicit Latch(const asio::any_io_executor& ex) : ex_(ex) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void set() {
    std::map<std::uint64_t, std::unique_ptr<WaitOp>> woken;
    {
      std::lock_guard l(mu_);
      set_ = true;
      woken.swap(waiters_);
    }
    for (auto& [id, op] : woken) op->complete();
  }

  bool is_set() const {
    std::lock_guard l(mu_);
    return set_;
  }

  asio::awaitable<void> wait();

 private:
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          using H = decltype(handler);
          auto slot = asio::get_associated_cancellation_slot(handler);
          std::unique_ptr<WaitOp> now;
          {
            std::lock_guard l(mu_);
            auto op = std::make_unique<WaitOpImpl<H>>(std::move(handler), ex_);
            if (set_) {
              now = std::move(op);
            } else {
              auto id = ++next_id_;
              waiters_.emplace(id, std::move(op));
              // Under the lock, so the handler is in place before a wake-up can clear it.
              if (slot.is_connected()) {
                slot.assign([this, id](asio::cancellation_type) {
                  std::unique_ptr<WaitOp> op;
                  {
                    std::lock_guard l(mu_);
                    auto it = waiters_.find(id);
                    if (it == waiters_.end()) return;
                    op = std::move(it->second);
                    waiters_.erase(it);
                  }
                  op->complete();
                });
              }
            }
          }
          if (now) now->complete();
        },
        token);
  }

  asio::any_io_executor ex_;
  mutable std::mutex mu_;
  bool set_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::unique_ptr<WaitOp>> waiters_;
};

inline asio::awaitable<void> Latch::wait() {
  co_await async_wait(asio::use_awaitable);
}

}  // namespace kr_link::quic::detail
