#include <gtest/gtest.h>

#include <future>

#include "link_fixture.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;

class LinkLifetime : public ::testing::TestWithParam<const char*> {
 protected:
  asio::thread_pool pool{2};
  asio::ip::address at = asio::ip::make_address(GetParam());
  Computer a{"alpha"};
  Computer b{"bravo"};
  Computer c{"charlie"};
  ~LinkLifetime() override {
    for (auto* x : {&a, &b, &c}) {
      if (x->link) x->link->shutdown();
    }
    pool.join();
  }
  void connect() { connect_pair(pool.get_executor(), at, a, b); }
};

// Every task the link started (sessions, their stream tasks, redials, the accept loop, the
// network watch, the pairing window's timer) has ended once shutdown has been awaited.
TEST_P(LinkLifetime, AwaitedShutdownLeavesNoTaskAndNoWindowTimer) {
  connect();
  ASSERT_TRUE(a.link->open_pairing_window().ok());
  EXPECT_GT(a.link->task_count(), 0u);
  auto shut = [](std::shared_ptr<QuicLink> l) -> asio::awaitable<bool> {
    co_await l->async_shutdown();
    co_return true;
  };
  EXPECT_TRUE(run_on(pool, shut(a.link)));
  EXPECT_EQ(a.link->task_count(), 0u);
  EXPECT_TRUE(run_on(pool, shut(b.link)));
  EXPECT_EQ(b.link->task_count(), 0u);
  // Nothing is left for the pool to run, the window's ten-minute timer included.
  auto joined = std::async(std::launch::async, [this] { pool.join(); });
  const bool ended = joined.wait_for(20s) == std::future_status::ready;
  if (!ended) pool.stop();
  EXPECT_TRUE(ended) << "a task of a shut-down link was still waiting";
}

// A roster writer may call the link while it holds the roster's lock: forget and sleep return
// even while another computer's handshake waits for that lock.
TEST_P(LinkLifetime, ForgetAndSleepReturnWhileTheRosterIsLocked) {
  connect();
  auto held = a.roster->hold();
  c.roster->pair(a.key, {a.addr()});
  ASSERT_TRUE(c.start(pool.get_executor(), at));
  std::this_thread::sleep_for(500ms);  // c's handshake reaches a's check of its key
  auto calls = std::async(std::launch::async, [this] {
    a.link->forget(b.key);
    a.link->sleep();
  });
  const bool returned = calls.wait_for(20s) == std::future_status::ready;
  held.unlock();
  EXPECT_TRUE(returned) << "forget or sleep waited for the roster's lock";
  calls.wait();
  auto down = a.next<event::Down>();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->peer, b.key);
}

INSTANTIATE_TEST_SUITE_P(Loopback, LinkLifetime, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::net
