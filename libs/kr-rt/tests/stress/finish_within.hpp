#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "kr_rt/oneshot.hpp"

namespace kr_rt_test {

// Runs `body` on its own thread. A lost wake-up shows as a hang, so a body that has not
// finished after a generous limit ends the test program with a message instead of waiting for
// the test runner's timeout. The limit guards against hangs only; it asserts no speed.
inline void finish_within(std::chrono::seconds limit, std::function<void()> body) {
  auto [done_tx, done_rx] = kr_rt::make_oneshot<int>();
  std::thread runner([&body, done = std::move(done_tx)]() mutable {
    body();
    (void)done.send(1);
  });
  auto r = done_rx.recv_for(limit);
  if (!r.ok() && r.error() == kr_rt::RecvError::timed_out) {
    std::fprintf(stderr, "hung: a wake-up was lost or a wait never ended\n");
    std::abort();
  }
  runner.join();
}

}  // namespace kr_rt_test
