#include "kr_rt/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "kr_rt/oneshot.hpp"
#include "kr_rt/queue.hpp"
#include "kr_rt/thread_name.hpp"
#include "kr_sys/thread_name.hpp"

namespace {

std::unique_ptr<kr_rt::Runtime> make_runtime(kr_rt::RuntimeOptions options) {
  auto rt = kr_rt::Runtime::start(std::move(options));
  if (!rt.ok()) throw std::runtime_error(rt.error().detail);
  return std::move(rt).value();
}

}  // namespace

TEST(Runtime, WorkersCarryTheRoleName) {
  struct Case {
    kr_rt::RuntimeOptions options;
    std::string full;
    std::string kernel;
  };
  Case cases[] = {
      {{.workers = 2}, "korvaned", "korvaned"},
      {{.workers = 1, .role = "korvaned-capture"}, "korvaned-capture", "kd-capture"},
  };
  for (auto& c : cases) {
    auto rt = make_runtime(c.options);
    auto names = rt->block_on([]() -> asio::awaitable<std::pair<std::string, std::string>> {
      co_return std::pair{std::string(kr_rt::this_thread_name()), kr_sys::thread_name()};
    }());
    EXPECT_EQ(names.first, c.full);
    EXPECT_EQ(names.second, c.kernel);
  }
}

TEST(Runtime, RunsTasksOnAsManyWorkersAsAsked) {
  constexpr std::size_t kWorkers = 3;
  auto rt = make_runtime({.workers = kWorkers});
  EXPECT_EQ(rt->workers(), kWorkers);
  // Every worker blocks in one task until all have arrived: only possible with three threads.
  std::mutex mu;
  std::set<std::thread::id> ids;
  auto [done_tx, done_rx] = kr_rt::make_unbounded_queue<int>();
  std::atomic<std::size_t> arrived{0};
  for (std::size_t i = 0; i < kWorkers; ++i) {
    rt->spawn([](std::mutex& mu, std::set<std::thread::id>& ids, std::atomic<std::size_t>& arrived,
                 kr_rt::Sender<int> done) -> asio::awaitable<void> {
      {
        std::lock_guard lk(mu);
        ids.insert(std::this_thread::get_id());
      }
      ++arrived;
      while (arrived.load() < kWorkers) std::this_thread::yield();
      EXPECT_TRUE(done.try_send(1).ok());
      co_return;
    }(mu, ids, arrived, done_tx));
  }
  { auto drop = std::move(done_tx); }
  int finished = 0;
  while (done_rx.recv()) ++finished;
  EXPECT_EQ(finished, static_cast<int>(kWorkers));
  EXPECT_EQ(ids.size(), kWorkers);
}

TEST(Runtime, WhatAWorkerHandsOnStaysOnThatWorker) {
  // Idle workers are about: each hand-off through the queue would wake one of them if it went
  // to the shared queue, and the task would wander between threads.
  auto rt = make_runtime({.workers = 4});
  auto threads = rt->block_on([]() -> asio::awaitable<std::set<std::thread::id>> {
    std::set<std::thread::id> seen{std::this_thread::get_id()};
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 200; ++i) {
      co_await asio::post(ex, asio::use_awaitable);
      seen.insert(std::this_thread::get_id());
    }
    co_return seen;
  }());
  EXPECT_EQ(threads.size(), 1u);
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndReturnsItsResult) {
  auto rt = make_runtime({.workers = 1, .blocking_threads = 2});
  auto out = rt->block_on([](kr_rt::Runtime& rt) -> asio::awaitable<std::string> {
    auto where = co_await rt.run_blocking([] { return std::string(kr_rt::this_thread_name()); });
    bool ran = false;
    co_await rt.run_blocking([&ran] { ran = true; });
    auto back = std::string(kr_rt::this_thread_name());
    co_return where + "|" + (ran ? "ran" : "skipped") + "|" + back;
  }(*rt));
  EXPECT_EQ(out, "korvaned-blocking|ran|korvaned");
}

TEST(Runtime, ResultsWithoutDefaultAndExceptionsCrossBack) {
  auto rt = make_runtime({.workers = 2});
  auto moved = rt->block_on([](kr_rt::Runtime& rt) -> asio::awaitable<std::unique_ptr<int>> {
    co_return co_await rt.run_blocking([] { return std::make_unique<int>(4); });
  }(*rt));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(*moved, 4);

  using R = kr_core::Result<int, std::string>;
  auto r =
      rt->block_on([]() -> asio::awaitable<R> { co_return kr_core::Err{std::string("no")}; }());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no");

  EXPECT_THROW(rt->block_on([](kr_rt::Runtime& rt) -> asio::awaitable<void> {
    co_await rt.run_blocking([]() -> int { throw std::logic_error("broken"); });
  }(*rt)),
               std::logic_error);
}

TEST(Runtime, StopAbandonsWaitingTasksAndDropsWhatTheyHeld) {
  auto [tx, rx] = kr_rt::make_unbounded_queue<int>();
  {
    auto rt = make_runtime({.workers = 2});
    auto [started_tx, started_rx] = kr_rt::make_oneshot<int>();
    rt->spawn([](kr_rt::Receiver<int> rx, kr_rt::OnceSender<int> started) -> asio::awaitable<void> {
      EXPECT_TRUE(started.send(1).ok());
      while (co_await rx.async_recv()) {
      }
    }(std::move(rx), std::move(started_tx)));
    ASSERT_TRUE(started_rx.recv().ok());
    EXPECT_FALSE(tx.is_closed());
    rt->stop();
    rt->join();
  }  // the runtime is gone: the task's frame, and the receiver in it, went with it
  EXPECT_TRUE(tx.is_closed());
}
