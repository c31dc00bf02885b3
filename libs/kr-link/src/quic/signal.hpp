#pragma once
// A wake-up that may be raised from any thread and awaited by one coroutine at a time. A raise
// with nobody waiting is kept, so a waiter that checks its condition under a lock and then
// waits never misses one. A wait can be cancelled (it then ends like a wake-up), so it can be
// raced against a timer with the awaitable operators.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

#include "wait_op.hpp"

namespace kr_link::quic::detail {

class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex) : ex_(ex) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void notify() {
    std::unique_ptr<WaitOp> op;
    {
      std::lock_guard l(mu_);
      if (op_) {
        op = std::move(op_);
      } else {
        pending_ = true;
      }
    }
    if (op) op->complete();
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
            if (pending_) {
              pending_ = false;
              now = std::move(op);
            } else {
              auto gen = ++gen_;
              op_ = std::move(op);
              // Under the lock, so the handler is in place before a wake-up can clear it.
              if (slot.is_connected()) {
                slot.assign([this, gen](asio::cancellation_type) {
                  std::unique_ptr<WaitOp> op;
                  {
                    std::lock_guard l(mu_);
                    if (op_ && gen_ == gen) op = std::move(op_);
                  }
                  if (op) op->complete();
                });
              }
            }
          }
          if (now) now->complete();
        },
        token);
  }

  asio::any_io_executor ex_;
  std::mutex mu_;
  bool pending_ = false;
  std::uint64_t gen_ = 0;
  std::unique_ptr<WaitOp> op_;
};

inline asio::awaitable<void> Signal::wait() {
  co_await async_wait(asio::use_awaitable);
}

}  // namespace kr_link::quic::detail
