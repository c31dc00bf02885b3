#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "finish_within.hpp"
#include "kr_rt/ordered_wait.hpp"
#include "kr_rt/runtime.hpp"

using namespace std::chrono_literals;
using kr_rt_test::finish_within;

namespace {

constexpr int kSendersPerQueue = 3;
constexpr int kEach = 1500;
constexpr int kAll = 3 * kSendersPerQueue * kEach;
constexpr std::uint64_t kTicks = 2000;

// Three queues and a signal fed by many threads; the waiter counts what it takes until every
// item has arrived. A lost wake-up leaves the waiter asleep for good (no deadline), which the
// hang guard reports.
struct Feed {
  std::shared_ptr<kr_rt::Signal> wake = std::make_shared<kr_rt::Signal>();
  kr_rt::Signal poke;
  std::pair<kr_rt::Sender<int>, kr_rt::Receiver<int>> a = kr_rt::make_queue<int>(4);
  std::pair<kr_rt::Sender<int>, kr_rt::Receiver<int>> b = kr_rt::make_unbounded_queue<int>();
  std::pair<kr_rt::Sender<int>, kr_rt::Receiver<int>> c = kr_rt::make_queue<int>(1);
  std::vector<std::thread> threads;

  void start() {
    for (auto* q : {&a.first, &b.first, &c.first}) {
      for (int s = 0; s < kSendersPerQueue; ++s) {
        threads.emplace_back([this, tx = *q]() mutable {
          for (int i = 0; i < kEach; ++i) {
            ASSERT_TRUE(tx.send(1).ok());
            if (i % 64 == 0) poke.notify();
          }
        });
      }
      auto drop = std::move(*q);
    }
  }
  void join() {
    for (auto& t : threads) t.join();
  }
};

}  // namespace

TEST(OrderedWaitStress, TaskLosesNoWakeUpUnderContention) {
  finish_within(120s, [] {
    auto rt = std::move(kr_rt::Runtime::start({.workers = 3})).value();
    Feed feed;
    kr_rt::ManualClock clock;  // never moves: only inputs can end a wait
    feed.start();
    auto counts =
        rt->block_on([](Feed& f, kr_rt::ManualClock& clock) -> asio::awaitable<std::array<int, 5>> {
          std::array<int, 5> counts{};
          for (;;) {
            auto r = co_await kr_rt::wait_first(f.wake, clock, kr_rt::kNever, f.a.second, f.poke,
                                                f.b.second, f.c.second);
            ++counts[r.index()];
            if (counts[0] + counts[2] + counts[3] == kAll) co_return counts;
          }
        }(feed, clock));
    feed.join();
    EXPECT_EQ(counts[0], kSendersPerQueue * kEach);
    EXPECT_EQ(counts[2], kSendersPerQueue * kEach);
    EXPECT_EQ(counts[3], kSendersPerQueue * kEach);
    EXPECT_EQ(counts[4], 0) << "no deadline was given";
  });
}

TEST(OrderedWaitStress, ThreadLosesNoWakeUpUnderContention) {
  finish_within(120s, [] {
    Feed feed;
    kr_rt::ManualClock clock;
    feed.start();
    std::array<int, 5> counts{};
    for (;;) {
      auto r = kr_rt::wait_first_blocking(feed.wake, clock, kr_rt::kNever, feed.a.second, feed.poke,
                                          feed.b.second, feed.c.second);
      ++counts[r.index()];
      if (counts[0] + counts[2] + counts[3] == kAll) break;
    }
    feed.join();
    EXPECT_EQ(counts[0], kSendersPerQueue * kEach);
    EXPECT_EQ(counts[2], kSendersPerQueue * kEach);
    EXPECT_EQ(counts[3], kSendersPerQueue * kEach);
    EXPECT_EQ(counts[4], 0) << "no deadline was given";
  });
}

TEST(OrderedWaitStress, EveryManualDeadlineIsSeen) {
  // A ticker moves time one millisecond at a time while the waiter waits for each next
  // millisecond in turn; a missed clock wake-up would leave the waiter stuck.
  finish_within(120s, [] {
    auto rt = std::move(kr_rt::Runtime::start({.workers = 2})).value();
    auto wake = std::make_shared<kr_rt::Signal>();
    kr_rt::ManualClock clock;
    auto [tx, rx] = kr_rt::make_unbounded_queue<int>();
    std::atomic<std::uint64_t> reached{0};
    std::thread ticker([&] {
      for (std::uint64_t t = 1; t <= kTicks; ++t) {
        while (reached.load() + 1 < t) std::this_thread::yield();  // stay at most one ahead
        clock.advance(1);
      }
    });
    auto seen = rt->block_on(
        [](std::shared_ptr<kr_rt::Signal> wake, kr_rt::ManualClock& clock, kr_rt::Receiver<int>& rx,
           std::atomic<std::uint64_t>& reached) -> asio::awaitable<std::uint64_t> {
          std::uint64_t deadlines = 0;
          for (std::uint64_t next = 1; next <= kTicks; ++next) {
            auto r = co_await kr_rt::wait_first(wake, clock, next, rx);
            if (r.index() == 1) ++deadlines;
            reached = next;
          }
          co_return deadlines;
        }(wake, clock, rx, reached));
    ticker.join();
    EXPECT_EQ(seen, kTicks);
    (void)tx;
  });
}

TEST(SignalStress, PingPongBetweenATaskAndAThread) {
  constexpr int kRounds = 5000;
  // The task waits with a timer behind its wait, and held by the signal alone.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held wait" : "wait with a timer");
    finish_within(120s, [held] {
      auto rt = std::move(kr_rt::Runtime::start({.workers = 2})).value();
      kr_rt::Signal ping;
      kr_rt::Signal pong;
      std::thread player([&] {
        for (int i = 0; i < kRounds; ++i) {
          ping.wait();
          pong.notify();
        }
      });
      rt->block_on(
          [](kr_rt::Signal& ping, kr_rt::Signal& pong, bool held) -> asio::awaitable<void> {
            for (int i = 0; i < kRounds; ++i) {
              ping.notify();
              if (held) {
                co_await pong.async_wait_held();
              } else {
                co_await pong.async_wait();
              }
            }
          }(ping, pong, held));
      player.join();
      EXPECT_FALSE(ping.try_take());
      EXPECT_FALSE(pong.try_take());
    });
  }
}
