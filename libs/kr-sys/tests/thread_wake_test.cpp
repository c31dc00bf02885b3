#include "kr_sys/thread_wake.hpp"

#include <gtest/gtest.h>

#include <thread>

// Waits with no limit: a wake-up lost between threads hangs the test instead of passing it.
TEST(ThreadWake, AWakeFromAnotherThreadEndsTheWaitAndDrainEmptiesIt) {
  auto wake = kr_sys::WakeFd::make();
  ASSERT_TRUE(wake.ok());
  const int fds[1] = {(*wake)->fd()};
  bool ready[1] = {};

  ASSERT_FALSE(kr_sys::wait_readable(fds, 0, ready));
  EXPECT_FALSE(ready[0]);

  std::thread waker([&] { (*wake)->wake(); });
  ASSERT_FALSE(kr_sys::wait_readable(fds, -1, ready));
  waker.join();
  EXPECT_TRUE(ready[0]);

  // Two wake-ups before the waiter looks are one readiness, and one drain takes both.
  (*wake)->wake();
  (*wake)->wake();
  (*wake)->drain();
  ASSERT_FALSE(kr_sys::wait_readable(fds, 0, ready));
  EXPECT_FALSE(ready[0]);
}

TEST(ThreadWake, ATimerTicksUntilStopped) {
  auto made = kr_sys::TickTimer::make();
  ASSERT_TRUE(made.ok());
  kr_sys::TickTimer& timer = **made;
  const int fds[1] = {timer.fd()};
  bool ready[1] = {};

  ASSERT_FALSE(kr_sys::wait_readable(fds, 0, ready));
  EXPECT_FALSE(ready[0]) << "a timer not started never ticks";

  ASSERT_EQ(timer.start(5), "");
  ASSERT_FALSE(kr_sys::wait_readable(fds, -1, ready));
  EXPECT_TRUE(ready[0]);
  timer.drain();
  ASSERT_FALSE(kr_sys::wait_readable(fds, -1, ready));
  EXPECT_TRUE(ready[0]) << "a started timer keeps ticking";

  timer.stop();
  timer.drain();
  // Stopped, it stays quiet for many of its periods.
  ASSERT_FALSE(kr_sys::wait_readable(fds, 50, ready));
  EXPECT_FALSE(ready[0]);
}
