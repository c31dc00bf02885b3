#include "kr_link/quic/task_scope.hpp"

#include <gtest/gtest.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <stdexcept>

#include "kr_test/log_capture.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> wait_long(std::shared_ptr<std::atomic<int>> ended,
                                std::shared_ptr<std::atomic<int>> started = nullptr) {
  if (started) ++*started;
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(10min);
  std::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  ++*ended;
  // A task that goes on after its wait was cancelled is ended at its next wait.
  t.expires_after(10min);
  co_await t.async_wait(asio::use_awaitable);
  ++*ended;
}

struct ScopeTest : ::testing::Test {
  asio::thread_pool pool{2};
  asio::strand<asio::thread_pool::executor_type> strand = asio::make_strand(pool);
  ~ScopeTest() override { pool.join(); }
};

TEST_F(ScopeTest, CloseCancelsTimersAndJoinSeesEveryTaskEnd) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto started = std::make_shared<std::atomic<int>>(0);
  auto scope = TaskScope::make(strand);
  auto conn = scope->child();
  ASSERT_TRUE(scope->spawn("timer", wait_long(ended, started)));
  ASSERT_TRUE(conn->spawn("connection timer", wait_long(ended, started)));
  EXPECT_EQ(scope->size(), 2u);
  EXPECT_EQ(conn->size(), 1u);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (started->load() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  // A task that counted itself started is in its timer's wait by the time the cancellation,
  // delivered on the same strand, reaches it.
  ASSERT_EQ(started->load(), 2);
  scope->close();
  EXPECT_TRUE(conn->closed()) << "a child closes with its parent";
  EXPECT_TRUE(scope->join_for(20s));
  EXPECT_EQ(scope->size(), 0u);
  EXPECT_EQ(ended->load(), 2) << "each cancelled wait returned once, the next one ended it";
  EXPECT_FALSE(scope->spawn("late", wait_long(ended))) << "a closed scope starts nothing";
  EXPECT_FALSE(scope->child()->spawn("late", wait_long(ended)));
}

TEST_F(ScopeTest, ClosingAChildLeavesTheParentRunning) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto scope = TaskScope::make(strand);
  auto conn = scope->child();
  ASSERT_TRUE(scope->spawn("link timer", wait_long(ended)));
  ASSERT_TRUE(conn->spawn("connection timer", wait_long(ended)));
  conn->close();
  EXPECT_TRUE(conn->join_for(20s));
  EXPECT_EQ(scope->size(), 1u);
  EXPECT_FALSE(scope->closed());
  scope->close();
  EXPECT_TRUE(scope->join_for(20s));
}

TEST_F(ScopeTest, AFailedTaskIsLoggedAndReportedOnce) {
  kr_link::testing::LogCapture log;
  std::atomic<int> failures{0};
  std::string seen;
  std::mutex mu;
  auto scope = TaskScope::make(strand, [&](std::string_view task, std::string_view what) {
    std::lock_guard l(mu);
    seen = std::string(task) + ": " + std::string(what);
    ++failures;
  });
  auto conn = scope->child();
  ASSERT_TRUE(conn->spawn("receive keys", []() -> asio::awaitable<void> {
    throw std::runtime_error("broken invariant");
    co_return;
  }()));
  EXPECT_TRUE(scope->join_for(20s));
  EXPECT_EQ(failures.load(), 1);
  {
    std::lock_guard l(mu);
    EXPECT_EQ(seen, "receive keys: broken invariant");
  }
  EXPECT_EQ(log.lines_of("kr_link::quic"),
            std::vector<std::string>{
                "ERROR kr_link::quic: the link's task receive keys failed: broken invariant"});
}

TEST_F(ScopeTest, ATaskStartedJustBeforeTheCloseStillEnds) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 50; ++i) {
    auto scope = TaskScope::make(strand);
    ASSERT_TRUE(scope->spawn("timer", wait_long(ended)));
    scope->close();
    ASSERT_TRUE(scope->join_for(20s)) << "round " << i;
  }
}

}  // namespace
}  // namespace kr_link::quic
