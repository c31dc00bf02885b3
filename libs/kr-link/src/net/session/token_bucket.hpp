#pragma once
// The per-class receive rate limiter: a burst of `capacity` items, then `rate` per second.

#include <chrono>
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::session {

struct TokenBucket {
  using Instant = std::chrono::steady_clock::time_point;

  double tokens = 0;
  double rate = 0;  // tokens per second
  double capacity = 0;
  Instant last{};

  // A bucket holding all it may, counting time from `now`.
  static TokenBucket full(double capacity, double rate, Instant now) {
    return TokenBucket{capacity, rate, capacity, now};
  }

  // Spends one token (possibly into debt) and answers how long to wait before the item is
  // handled: zero while tokens are left.
  std::chrono::nanoseconds take(Instant now);

  // Refills as take() does but never waits: false (nothing spent) when less than one token is
  // left.
  bool try_take(Instant now);

 private:
  void refill(Instant now);
};

}  // namespace kr_link::net::session
