// Whole links redialing each other on loopback: a link that goes away and comes back on the
// same port is dialed again by the other side's redial task, with its backoff.

#include <gtest/gtest.h>

#include "link_fixture.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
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
  // The old endpoint lets go of its port on the pool's threads: try until the port is free.
  b.events.reset();
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    LinkOptions o{kr_core::id::SeatName::from_host(b.name),
                  "0.9.0",
                  b.roster,
                  b.seed,
                  b.key,
                  std::nullopt,
                  b_addr.port(),
                  kr_core::Platform::Linux,
                  std::nullopt};
    LinkNetOptions n;
    n.mdns = false;
    n.bind = at;
    auto started = Computer::start_link(pool.get_executor(), std::move(o), n, {});
    if (started) {
      b.link = started->link;
      b.events.emplace(std::move(started->events));
      break;
    }
    ASSERT_EQ(started.error().kind, LinkError::Kind::PortInUse) << started.error().message();
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "b's port stayed taken";
    std::this_thread::sleep_for(50ms);
  }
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
}  // namespace kr_link::net
