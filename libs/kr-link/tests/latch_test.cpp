#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <vector>

#include "quic/latch.hpp"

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

TEST(Latch, WakesEveryWaiterAndStaysSet) {
  asio::io_context io;
  Latch l;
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
