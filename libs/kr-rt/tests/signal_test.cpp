#include "kr_rt/signal.hpp"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
auto soon() {
  return std::chrono::steady_clock::now() + 1ms;
}
}  // namespace

TEST(Signal, StoresOnePermitWhenNobodyWaits) {
  kr_rt::Signal s;
  EXPECT_FALSE(s.try_take());
  s.notify();
  s.notify();  // several wake-ups before anyone looks count as one
  EXPECT_TRUE(s.try_take());
  EXPECT_FALSE(s.try_take());

  s.notify();
  EXPECT_TRUE(s.wait_until(soon()));   // the stored permit ends the wait at once
  EXPECT_FALSE(s.wait_until(soon()));  // ... and only once

  s.notify_all();
  EXPECT_TRUE(s.try_take());
}

TEST(Signal, TaskWaitEndsAtOnceOnAStoredPermitAndTimesOutOtherwise) {
  kr_rt::Signal s;
  asio::io_context ctx;
  s.notify();
  auto first =
      asio::co_spawn(ctx, s.async_wait_until(kr_rt::Signal::TimePoint::max()), asio::use_future);
  ctx.run();
  EXPECT_TRUE(first.get());
  ctx.restart();
  auto second = asio::co_spawn(ctx, s.async_wait_until(soon()), asio::use_future);
  ctx.run();
  EXPECT_FALSE(second.get());
}

TEST(Signal, WakesAWaitingThreadAndAWaitingTask) {
  kr_rt::Signal s;
  std::atomic<bool> thread_woke{false};
  std::thread waiter([&] {
    s.wait();
    thread_woke = true;
  });
  // Notify until the thread has taken a wake-up: a permit stored before it waited counts too.
  while (!thread_woke) {
    s.notify();
    std::this_thread::yield();
  }
  waiter.join();

  asio::io_context ctx;
  auto task =
      asio::co_spawn(ctx, s.async_wait_until(kr_rt::Signal::TimePoint::max()), asio::use_future);
  std::thread runner([&] { ctx.run(); });
  while (task.wait_for(0s) != std::future_status::ready) {
    s.notify();
    std::this_thread::yield();
  }
  runner.join();
  EXPECT_TRUE(task.get());
}

TEST(Signal, OneNotificationEndsEveryWaitPastAnEarlierCount) {
  kr_rt::Signal s;
  auto seen = s.count();
  constexpr int kWaiters = 4;
  std::atomic<int> woke{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      if (s.wait_past(seen, kr_rt::Signal::TimePoint::max())) ++woke;
    });
  }
  asio::io_context ctx;
  auto task = asio::co_spawn(ctx, s.async_wait_past(seen, kr_rt::Signal::TimePoint::max()),
                             asio::use_future);
  std::thread runner([&] { ctx.run(); });
  s.notify();  // once: a permit would have served only one of them
  for (auto& t : threads) t.join();
  runner.join();
  EXPECT_EQ(woke, kWaiters);
  EXPECT_TRUE(task.get());
  // A wait past the current count lasts until the next notification or its deadline.
  EXPECT_FALSE(s.wait_past(s.count(), soon()));
  EXPECT_TRUE(s.wait_past(seen, soon()));
}

TEST(Signal, ForwardsEachNotificationToTheSharedWakeUp) {
  kr_rt::Signal a;
  auto shared = std::make_shared<kr_rt::Signal>();
  a.forward_to(shared);
  a.notify();
  EXPECT_TRUE(shared->try_take());
  EXPECT_TRUE(a.try_take());  // the signal keeps its own permit as well
  a.notify_all();
  EXPECT_TRUE(shared->try_take());
  a.forward_to(nullptr);
  a.notify();
  EXPECT_FALSE(shared->try_take());
}

TEST(Signal, DestroyingTheRuntimeEndsASuspendedWaitCleanly) {
  kr_rt::Signal s;
  {
    asio::io_context ctx;
    asio::co_spawn(ctx, s.async_wait(), asio::detached);
    ctx.run_for(1ms);
  }  // the task frame is destroyed while it waits: it must leave the signal's list
  s.notify();
  EXPECT_TRUE(s.try_take());
}

TEST(Signal, ANotificationRacingATasksDeadlineIsNeverLost) {
  // Whichever comes first, the notification either ends the wait as woken or stays as the
  // permit: never both, never neither.
  kr_rt::Signal s;
  asio::io_context ctx;
  auto guard = asio::make_work_guard(ctx);
  std::thread runner([&] { ctx.run(); });
  constexpr int kRounds = 200;
  int woken = 0, kept = 0;
  for (int i = 0; i < kRounds; ++i) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(50 + i % 7 * 20);
    auto task = asio::co_spawn(ctx, s.async_wait_until(deadline), asio::use_future);
    while (std::chrono::steady_clock::now() < deadline - std::chrono::microseconds(i % 5 * 10)) {
    }
    s.notify();
    const bool woke = task.get();
    const bool permit = s.try_take();
    EXPECT_NE(woke, permit) << "round " << i;
    woken += woke ? 1 : 0;
    kept += permit ? 1 : 0;
  }
  guard.reset();
  runner.join();
  EXPECT_EQ(woken + kept, kRounds);
}

TEST(Signal, ACancelledTaskWaitEndsAsNotWoken) {
  using namespace asio::experimental::awaitable_operators;
  kr_rt::Signal s;
  asio::io_context ctx;
  auto raced = asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<std::size_t> {
        asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
        auto r = co_await (s.async_wait_until(kr_rt::Signal::TimePoint::max()) ||
                           t.async_wait(asio::use_awaitable));
        co_return r.index();
      },
      asio::use_future);
  ctx.run();  // returns only once the wait, cancelled by the timer's win, has ended
  EXPECT_EQ(raced.get(), 1u);
  // The cancelled wait took no permit and left the signal's list.
  s.notify();
  EXPECT_TRUE(s.try_take());
}

TEST(Signal, ATaskTornDownBesideAWaiterNotifiesNothingThatIsGone) {
  // Destroying a runtime frees each suspended wait first and tears the task frames down later,
  // in the order they were suspended. A frame torn down earlier that notifies on its way out
  // (a queue's sender going) must not reach a waiter whose wait is already freed; the permit
  // stays for whoever waits next.
  struct NotifiesWhenGone {
    kr_rt::Signal& s;
    ~NotifiesWhenGone() { s.notify(); }
  };
  for (const bool waiter_first : {false, true}) {
    SCOPED_TRACE(waiter_first ? "the waiter suspended first" : "the notifier suspended first");
    kr_rt::Signal s;
    kr_rt::Signal never;
    {
      asio::io_context ctx;
      auto notifier = [&]() -> asio::awaitable<void> {
        NotifiesWhenGone n{s};
        co_await never.async_wait();
      };
      if (waiter_first) asio::co_spawn(ctx, s.async_wait(), asio::detached);
      asio::co_spawn(ctx, notifier, asio::detached);
      if (!waiter_first) asio::co_spawn(ctx, s.async_wait(), asio::detached);
      ctx.run_for(1ms);
    }
    EXPECT_TRUE(s.try_take());
  }
}

TEST(Signal, WakingATaskWhoseRuntimeIsShutDownTearsItDownWithoutDeadlock) {
  // A notification that reaches a task on a strand whose runtime is already shut down has the
  // task's frame torn down at once, and the frame leaves the signal's list on its way: the
  // notification must not hold the signal's lock meanwhile.
  struct NotifiesWhenGone {
    kr_rt::Signal& s;
    ~NotifiesWhenGone() { s.notify(); }
  };
  kr_rt::Signal s;
  kr_rt::Signal never;
  bool resumed = false;
  {
    asio::io_context ctx;
    asio::co_spawn(
        asio::make_strand(ctx),
        [&]() -> asio::awaitable<void> {
          co_await s.async_wait_held();
          resumed = true;
        },
        asio::detached);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          NotifiesWhenGone n{s};
          co_await never.async_wait();
        },
        asio::detached);
    ctx.run_for(1ms);
  }
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(s.try_take());  // the notification was the held waiter's
}

namespace {

// Runs what is ready; the context may have run out of work before.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

asio::awaitable<void> held_wait(kr_rt::Signal& s, int id, std::vector<int>& woke) {
  co_await s.async_wait_held();
  woke.push_back(id);
}

}  // namespace

TEST(Signal, EachNotificationWakesTheLongestHeldWaitAndOneWithNobodyIsKept) {
  asio::io_context io;
  kr_rt::Signal s;
  std::vector<int> woke;
  for (int id = 1; id <= 3; ++id) asio::co_spawn(io, held_wait(s, id, woke), asio::detached);
  settle(io);
  EXPECT_TRUE(woke.empty());
  // A parked held wait counts as work: the context does not run out while it waits.
  EXPECT_FALSE(io.stopped());
  s.notify();
  settle(io);
  EXPECT_EQ(woke, std::vector<int>{1});
  s.notify();
  s.notify();
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(io.stopped());
  // Kept for the next waiter, once.
  s.notify();
  asio::co_spawn(io, held_wait(s, 4, woke), asio::detached);
  asio::co_spawn(io, held_wait(s, 5, woke), asio::detached);
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3, 4}));
  s.notify();
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Signal, ACancelledHeldWaitEndsAndLeavesTheNextNotificationToOthers) {
  asio::io_context io;
  kr_rt::Signal s;
  std::vector<int> woke;
  asio::cancellation_signal cancel;
  asio::co_spawn(io, held_wait(s, 1, woke),
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, held_wait(s, 2, woke), asio::detached);
  settle(io);
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_EQ(woke, std::vector<int>{1});
  s.notify();
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2}));
  EXPECT_FALSE(s.try_take());
  // Emitting again after the wait ended reaches nothing.
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2}));
}
