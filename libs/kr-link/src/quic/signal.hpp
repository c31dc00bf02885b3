#pragma once
// A wake-up that may be raised from any thread. Each raise wakes one waiter, the one that has
// waited longest; a raise with nobody waiting is kept, so a waiter that checks its condition
// under a lock and then waits never misses one.

#include "wait_queue.hpp"

namespace kr_link::quic::detail {

class Signal : public WaitQueue {
 public:
  using WaitQueue::WaitQueue;

  void notify() {
    std::unique_ptr<WaitOp> op;
    {
      std::lock_guard l(mu_);
      op = take_oldest_locked();
      if (!op) pending_ = true;
    }
    if (op) op->complete();
  }

  asio::awaitable<void> wait() {
    return wait_unless([this] { return std::exchange(pending_, false); });
  }

 private:
  bool pending_ = false;  // under mu_
};

}  // namespace kr_link::quic::detail
