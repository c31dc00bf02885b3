#include "kr_rt/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The worker count: the caller's own number wins; else the variable's whole number; else one
// per processor (at least one). A bad value is an error naming it.
TEST(Runtime, WorkerCountFromTheCallerTheVariableOrTheProcessors) {
  struct Case {
    std::size_t asked;
    std::optional<std::string_view> variable;
    unsigned processors;
    std::optional<std::size_t> workers;  // none: refused
  };
  const Case cases[] = {
      {3, "5", 8, 3},          {3, "nonsense", 8, 3},
      {0, std::nullopt, 8, 8}, {0, std::nullopt, 0, 1},
      {0, "2", 8, 2},          {0, "1024", 8, 1024},
      {0, "0", 8, {}},         {0, "1025", 8, {}},
      {0, "", 8, {}},          {0, "-1", 8, {}},
      {0, " 2", 8, {}},        {0, "2 ", 8, {}},
      {0, "2x", 8, {}},        {0, "99999999999999999999999", 8, {}},
  };
  for (const auto& c : cases) {
    const std::string what = c.variable ? std::string(*c.variable) : "(unset)";
    auto n = kr_rt::worker_count(c.asked, c.variable, c.processors);
    if (c.workers) {
      ASSERT_TRUE(n.ok()) << what;
      EXPECT_EQ(*n, *c.workers) << what;
    } else {
      ASSERT_FALSE(n.ok()) << what;
      EXPECT_EQ(n.error().detail,
                "KORVANE_WORKER_THREADS must be a whole number of threads from 1 "
                "to 1024, not \"" +
                    what + "\"");
    }
  }
}

// The runtime reads the variable itself when the caller leaves the count to it.
TEST(Runtime, TheVariableSetsTheWorkersWhenTheCallerDoesNot) {
  ASSERT_EQ(::setenv("KORVANE_WORKER_THREADS", "3", 1), 0);
  auto rt = kr_rt::Runtime::start({});
  ::setenv("KORVANE_WORKER_THREADS", "zero", 1);
  auto refused = kr_rt::Runtime::start({});
  ::unsetenv("KORVANE_WORKER_THREADS");
  ASSERT_TRUE(rt.ok()) << rt.error().detail;
  EXPECT_EQ((*rt)->workers(), 3u);
  EXPECT_EQ((*rt)->block_on([]() -> asio::awaitable<int> { co_return 7; }()), 7);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().detail.find("not \"zero\""), std::string::npos);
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

TEST(Runtime, BulkWorkRunsOnAThreadOfItsOwn) {
  auto rt = make_runtime({.workers = 2, .blocking_threads = 1});
  using Where = std::pair<std::string, std::thread::id>;
  auto where = [](kr_rt::Runtime& rt) -> asio::awaitable<std::vector<Where>> {
    auto here = [] {
      return Where{std::string(kr_rt::this_thread_name()), std::this_thread::get_id()};
    };
    std::vector<Where> seen{here()};
    for (int i = 0; i < 3; ++i) {
      seen.push_back(co_await asio::co_spawn(
          rt.bulk_executor(), [&]() -> asio::awaitable<Where> { co_return here(); },
          asio::use_awaitable));
    }
    seen.push_back(co_await rt.run_blocking(here));
    co_return seen;
  };
  auto seen = rt->block_on(where(*rt));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].first, "korvaned");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(seen[i].first, "korvaned-bulk");
    EXPECT_EQ(seen[i].second, seen[1].second);  // always the one thread
    EXPECT_NE(seen[i].second, seen[0].second);
  }
  EXPECT_EQ(seen[4].first, "korvaned-blocking");
}

// A task of the bulk loop waiting on a worker's timer, and one of the workers waiting on the
// bulk loop's, each holding a timer of its own loop too: whichever context drops its waiting
// work first, the other's still stands (the address sanitizer finds it otherwise).
TEST(Runtime, WaitingTasksMayHoldEachOthersTimersWhenTheRuntimeEnds) {
  auto rt = make_runtime({.workers = 1, .blocking_threads = 1});
  auto [parked_tx, parked_rx] = kr_rt::make_unbounded_queue<int>();
  auto park = [](asio::any_io_executor own, asio::any_io_executor other,
                 kr_rt::Sender<int> parked) -> asio::awaitable<void> {
    asio::steady_timer mine(own, std::chrono::hours(1));
    asio::steady_timer theirs(other, std::chrono::hours(1));
    (void)parked.try_send(1);
    co_await theirs.async_wait(asio::use_awaitable);
  };
  asio::co_spawn(rt->bulk_executor(), park(rt->bulk_executor(), rt->executor(), parked_tx),
                 asio::detached);
  asio::co_spawn(rt->executor(), park(rt->executor(), rt->bulk_executor(), parked_tx),
                 asio::detached);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(parked_rx.recv().has_value());
  rt.reset();
}
