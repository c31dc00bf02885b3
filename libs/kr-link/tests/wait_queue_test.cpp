#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <vector>

#include "quic/latch.hpp"
#include "quic/signal.hpp"

namespace kr_link::quic::detail {
namespace {

// Runs what is ready; the context may have run out of work before.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

template <class Source>
asio::awaitable<void> wait_on(Source& source, int id, std::vector<int>& woke) {
  co_await source.wait();
  woke.push_back(id);
}

TEST(Signal, EachRaiseWakesTheLongestWaiterAndARaiseWithNobodyIsKept) {
  asio::io_context io;
  Signal s(io.get_executor());
  std::vector<int> woke;
  for (int id = 1; id <= 3; ++id) asio::co_spawn(io, wait_on(s, id, woke), asio::detached);
  settle(io);
  EXPECT_TRUE(woke.empty());
  s.notify();
  settle(io);
  EXPECT_EQ(woke, std::vector<int>{1});
  s.notify();
  s.notify();
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3}));
  // Kept for the next waiter, once.
  s.notify();
  asio::co_spawn(io, wait_on(s, 4, woke), asio::detached);
  asio::co_spawn(io, wait_on(s, 5, woke), asio::detached);
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3, 4}));
  s.notify();
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Signal, ACancelledWaitEndsAndLeavesTheNextRaiseToOthers) {
  asio::io_context io;
  Signal s(io.get_executor());
  std::vector<int> woke;
  asio::cancellation_signal cancel;
  asio::co_spawn(io, wait_on(s, 1, woke),
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, wait_on(s, 2, woke), asio::detached);
  settle(io);
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_EQ(woke, std::vector<int>{1});
  s.notify();
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2}));
  // Emitting again after the wait ended reaches nothing.
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2}));
}

TEST(Latch, WakesEveryWaiterAndStaysSet) {
  asio::io_context io;
  Latch l(io.get_executor());
  std::vector<int> woke;
  for (int id = 1; id <= 3; ++id) asio::co_spawn(io, wait_on(l, id, woke), asio::detached);
  settle(io);
  EXPECT_TRUE(woke.empty());
  EXPECT_FALSE(l.is_set());
  l.set();
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(l.is_set());
  asio::co_spawn(io, wait_on(l, 4, woke), asio::detached);
  settle(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kr_link::quic::detail
