#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/pace_timer.hpp"
#include "workers/pace.hpp"

namespace korvaned::engine {
namespace {

struct Spawned {
  std::uint64_t wait_us;
  std::uint64_t at_us;
  std::shared_ptr<PaceTimer::Pending> pending;
};

TEST(PaceTimer, ThePaceThreadGetsEachNewTimeOnce) {
  auto [tx, rx] = kr_rt::make_unbounded_queue<std::uint64_t>();
  PaceTimer timer(std::move(tx), [] { return std::uint64_t{100}; });
  std::vector<Spawned> spawned;
  timer.set_fallback([&](std::uint64_t w, std::uint64_t at, std::shared_ptr<PaceTimer::Pending> p) {
    spawned.push_back({w, at, std::move(p)});
  });
  for (std::uint64_t at : {500u, 500u, 900u, 500u}) timer.arm(at);
  std::vector<std::uint64_t> got;
  for (auto t = rx.try_recv(); t.ok(); t = rx.try_recv()) got.push_back(t.value());
  EXPECT_EQ(got, (std::vector<std::uint64_t>{500, 900, 500}));
  EXPECT_TRUE(spawned.empty());
}

TEST(PaceTimer, WithoutAThreadAnEarlierTimeStartsAnotherTaskALaterOneDoesNot) {
  std::uint64_t now = 1000;
  PaceTimer timer(std::nullopt, [&] { return now; });
  std::vector<Spawned> spawned;
  timer.set_fallback([&](std::uint64_t w, std::uint64_t at, std::shared_ptr<PaceTimer::Pending> p) {
    spawned.push_back({w, at, std::move(p)});
  });
  timer.arm(5000);  // t1
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].wait_us, 4000u);
  timer.arm(7000);  // t2 > t1: the t1 task wakes the loop first
  EXPECT_EQ(spawned.size(), 1u);
  EXPECT_EQ(timer.pending(), 5000u);
  timer.arm(3000);  // t0 < t1
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(spawned[1].wait_us, 2000u);
  EXPECT_EQ(timer.pending(), 3000u);
  timer.arm(500);  // already past: no wait at all
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_EQ(spawned[2].wait_us, 0u);
}

TEST(PaceTimer, AFallbackTaskClearsOnlyItsOwnTimeAndAlwaysWakes) {
  asio::io_context io;
  auto wake = std::make_shared<kr_rt::Signal>();
  auto pending = std::make_shared<PaceTimer::Pending>(3000);
  // The task for 5000 finds a later arming's 3000 and leaves it; the one for 3000 clears it.
  asio::co_spawn(io, pace_fallback_task(0, 5000, pending, wake), asio::detached);
  io.run();
  EXPECT_EQ(pending->load(), 3000u);
  EXPECT_TRUE(wake->try_take());
  io.restart();
  asio::co_spawn(io, pace_fallback_task(2000, 3000, pending, wake), asio::detached);
  auto before = std::chrono::steady_clock::now();
  io.run();
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(2000));
  EXPECT_EQ(pending->load(), 0u);
  EXPECT_TRUE(wake->try_take());
}

TEST(PaceTimer, ThePaceThreadWakesTheLoopNoEarlierThanAsked) {
  auto [tx, rx] = kr_rt::make_unbounded_queue<std::uint64_t>();
  auto wake = std::make_shared<kr_rt::Signal>();
  const auto start = std::chrono::steady_clock::now();
  std::thread pacer([rx = std::move(rx), start, wake]() mutable {
    workers::run_pace(std::move(rx), start, wake);
  });
  PaceTimer timer(std::move(tx),
                  [start] { return workers::elapsed_us(start, std::chrono::steady_clock::now()); });
  const std::uint64_t at = workers::elapsed_us(start, std::chrono::steady_clock::now()) + 3000;
  timer.arm(at);
  ASSERT_TRUE(wake->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_GE(workers::elapsed_us(start, std::chrono::steady_clock::now()), at);
  timer = PaceTimer(std::nullopt, [] { return std::uint64_t{0}; });  // closes the channel
  pacer.join();
}

}  // namespace
}  // namespace korvaned::engine
