#pragma once
// A one-way event for any number of waiters: once set it stays set, every waiter parked on it
// wakes, and every later wait completes at once. Set from any thread.

#include "wait_queue.hpp"

namespace kr_link::quic::detail {

class Latch : public WaitQueue {
 public:
  using WaitQueue::WaitQueue;

  void set() {
    Parked woken;
    {
      std::lock_guard l(mu_);
      set_ = true;
      woken = take_all_locked();
    }
    for (auto& op : woken) op->complete();
  }

  bool is_set() const {
    std::lock_guard l(mu_);
    return set_;
  }

  asio::awaitable<void> wait() {
    return wait_unless([this] { return set_; });
  }

 private:
  bool set_ = false;  // under mu_
};

}  // namespace kr_link::quic::detail
