// Whole links redialing each other on loopback: a link that goes away and comes back on the
// same port is dialed again by the other side's redial task, with its backoff.

#include <gtest/gtest.h>

#include "link_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class LinkRedial : public ::testing::TestWithParam<const char*> {
 protected:
  asio::thread_pool pool{2};
  asio::ip::address at = asio::ip::make_address(GetParam());
  Computer a{"alpha"};
  Computer b{"bravo"};
  ~LinkRedial() override {
    if (a.link) a.link->shutdown();
    if (b.link) b.link->shutdown();
    pool.join();
  }
};

TEST_P(LinkRedial, ARestartedLinkIsDialedAgain) {
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(pool.get_executor(), at));
  const auto b_addr = b.addr();
  a.roster->pair(b.key, {b_addr});
  ASSERT_TRUE(a.start(pool.get_executor(), at));
  ASSERT_TRUE(a.next<event::Up>()) << "a did not reach b";

  // b's link goes away: a sees the Down and keeps dialing while nothing answers.
  b.link->shutdown();
  b.link.reset();
  auto down = a.next<event::Down>();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->peer, b.key);

  // b comes back on the same port with the same key: a's redial task finds it.
  b.events.reset();
  ASSERT_TRUE(b.start(pool.get_executor(), at, {}, b_addr.port()));
  auto up = a.next<event::Up>(30s);
  ASSERT_TRUE(up) << "a did not dial b again";
  EXPECT_EQ(up->peer, b.key);
  EXPECT_TRUE(b.next<event::Up>());

  // Forgotten: the redial task stops, and no further connection comes up.
  a.link->forget(b.key);
  a.roster->unpair(b.key);
  EXPECT_TRUE(a.next<event::Down>());
  EXPECT_TRUE(a.link->connected().empty());
}

INSTANTIATE_TEST_SUITE_P(Loopback, LinkRedial, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::quic
