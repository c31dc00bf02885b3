#pragma once
// A one-way event for any number of waiters: once set it stays set, every waiter parked on it
// wakes, and every later wait completes at once. Set from any thread.

#include <asio/awaitable.hpp>

#include "kr_rt/signal.hpp"

namespace kr_link::quic::detail {

class Latch {
 public:
  // Setting is the signal's first notification: a wait past none ends on it and after it.
  void set() { sig_.notify_all(); }
  bool is_set() const { return sig_.count() != 0; }
  asio::awaitable<void> wait() {
    co_await sig_.async_wait_past(0, kr_rt::Signal::TimePoint::max());
  }

 private:
  mutable kr_rt::Signal sig_;
};

}  // namespace kr_link::quic::detail
