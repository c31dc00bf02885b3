#include "kr_link/net/blocking_calls.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "quic_fixture.hpp"

namespace kr_link::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::thread::id thread_of(asio::thread_pool& pool) {
  return asio::post(pool, asio::use_future([] { return std::this_thread::get_id(); })).get();
}

TEST(BlockingCalls, RunOnTheGivenPoolAndAnswerTheTask) {
  asio::thread_pool blocking(1);
  const auto blocking_thread = thread_of(blocking);
  quic::testing::Loop loop;
  BlockingCalls calls(asio::any_io_executor(blocking.get_executor()));
  std::function<std::thread::id()> where = [] { return std::this_thread::get_id(); };
  auto answer = loop.run(calls.call(std::move(where), Clock::now() + 60s));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, blocking_thread);
}

TEST(BlockingCalls, AStalledCallIsGivenUpAtTheDeadlineWithoutHoldingTheTask) {
  asio::thread_pool blocking(1);
  quic::testing::Loop loop;
  BlockingCalls calls(asio::any_io_executor(blocking.get_executor()));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::function<int()> stalled = [released] {
    released.wait();
    return 7;
  };
  auto answer = loop.run(calls.call(std::move(stalled), Clock::now() + 50ms));
  EXPECT_FALSE(answer);
  // The task's thread is free while the call still stalls.
  std::function<int()> quick = [] { return 1; };
  EXPECT_EQ(loop.run([]() -> asio::awaitable<int> { co_return 2; }()), 2);
  release.set_value();
  // The pool serves the next call once the stalled one returned.
  auto next = loop.run(calls.call(std::move(quick), Clock::now() + 60s));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 1);
}

TEST(BlockingCalls, WithoutAPoolUseAThreadOfTheirOwnJoinedAtTheEnd) {
  quic::testing::Loop loop;
  std::atomic<bool> finished{false};
  const auto caller = std::this_thread::get_id();
  {
    BlockingCalls calls(std::nullopt);
    std::function<bool()> off_caller = [caller] { return std::this_thread::get_id() != caller; };
    auto answer = loop.run(calls.call(std::move(off_caller), Clock::now() + 60s));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer);
    std::function<int()> slow = [&finished] {
      std::this_thread::sleep_for(100ms);
      finished = true;
      return 0;
    };
    EXPECT_FALSE(loop.run(calls.call(std::move(slow), Clock::now())));
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace kr_link::net
