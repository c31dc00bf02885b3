#pragma once
// Parked waits of one wake-up source, any number at once: each is completed from any thread and
// runs on its waiter's own executor, with that executor's work counted until then. A completion
// is deferred: raised on one of the runtime's threads, the waiter resumes on that same thread
// once the raiser's work returns, instead of waking another thread to run it. A wait can be
// cancelled (it then ends like a wake-up), so it can be raced against a timer with the awaitable
// operators. Signal and Latch decide, under the queue's lock, which waits to wake.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/defer.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kr_link::quic::detail {

struct WaitOp {
  virtual ~WaitOp() = default;
  virtual void complete() = 0;
};

template <class Handler>
struct WaitOpImpl : WaitOp {
  WaitOpImpl(Handler h, const asio::any_io_executor& fallback)
      : handler(std::move(h)),
        work(asio::prefer(asio::get_associated_executor(handler, fallback),
                          asio::execution::outstanding_work.tracked)) {}
  void complete() override {
    asio::defer(work, [h = std::move(handler)]() mutable {
      // The wait is over: its cancellation handler, which points at the queue, must not
      // outlive it. This runs where the waiter's cancellations are emitted.
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)();
    });
  }
  Handler handler;
  decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>(),
                                                      std::declval<const asio::any_io_executor&>()),
                        asio::execution::outstanding_work.tracked)) work;
};

class WaitQueue {
 public:
  explicit WaitQueue(const asio::any_io_executor& ex) : ex_(ex) {}
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

 protected:
  using Parked = std::vector<std::unique_ptr<WaitOp>>;

  // Waits unless `ready`, asked under the lock, says the wait is over already.
  template <class Ready>
  asio::awaitable<void> wait_unless(Ready ready) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, ready](auto handler) mutable {
          using H = decltype(handler);
          auto slot = asio::get_associated_cancellation_slot(handler);
          std::unique_ptr<WaitOp> now;
          {
            std::lock_guard l(mu_);
            auto op = std::make_unique<WaitOpImpl<H>>(std::move(handler), ex_);
            if (ready()) {
              now = std::move(op);
            } else {
              const auto id = ++next_id_;
              parked_.emplace(id, std::move(op));
              // Under the lock, so the handler is in place before a wake-up can clear it.
              if (slot.is_connected()) {
                slot.assign([this, id](asio::cancellation_type) {
                  std::unique_ptr<WaitOp> op;
                  {
                    std::lock_guard l(mu_);
                    auto it = parked_.find(id);
                    if (it == parked_.end()) return;
                    op = std::move(it->second);
                    parked_.erase(it);
                  }
                  op->complete();
                });
              }
            }
          }
          if (now) now->complete();
        },
        asio::use_awaitable);
  }

  // The oldest parked wait, or none; under `mu_`.
  std::unique_ptr<WaitOp> take_oldest_locked() {
    if (parked_.empty()) return nullptr;
    auto op = std::move(parked_.begin()->second);
    parked_.erase(parked_.begin());
    return op;
  }
  // Every parked wait; under `mu_`.
  Parked take_all_locked() {
    Parked all;
    for (auto& [id, op] : parked_) all.push_back(std::move(op));
    parked_.clear();
    return all;
  }

  mutable std::mutex mu_;

 private:
  asio::any_io_executor ex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::unique_ptr<WaitOp>> parked_;
};

}  // namespace kr_link::quic::detail
