#include <gtest/gtest.h>

#include "kr_core/msg/envelope.hpp"
#include "link_fixture.hpp"
#include "net/session/session.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;
using kr_core::msg::ControlMessage;

class LinkPair : public ::testing::TestWithParam<const char*> {
 protected:
  asio::thread_pool pool{2};
  asio::ip::address at = asio::ip::make_address(GetParam());
  Computer a{"alpha"};
  Computer b{"bravo"};

  // b listens; a knows b's address and dials it.
  void connect(SessionLimits limits = {}) {
    b.roster->pair(a.key);
    ASSERT_TRUE(b.start(pool.get_executor(), at, limits));
    a.roster->pair(b.key, {b.addr()});
    ASSERT_TRUE(a.start(pool.get_executor(), at, limits));
  }
  ~LinkPair() override {
    if (a.link) a.link->shutdown();
    if (b.link) b.link->shutdown();
    pool.join();
  }
};

TEST_P(LinkPair, HelloBothWaysThenControlMessages) {
  connect();
  auto up_a = a.next<event::Up>();
  auto up_b = b.next<event::Up>();
  ASSERT_TRUE(up_a && up_b);
  EXPECT_EQ(up_a->peer, b.key);
  EXPECT_EQ(up_b->peer, a.key);
  EXPECT_EQ(up_a->hello.seat_name, "bravo");
  EXPECT_EQ(up_b->hello.seat_name, "alpha");
  EXPECT_EQ(up_b->hello.proto_min, 1u);
  EXPECT_EQ(up_b->hello.features.size(), session::kFeatures.size());
  EXPECT_EQ(up_b->hello.app_version, "0.9.0");
  EXPECT_EQ(up_b->addr.address(), at);
  EXPECT_EQ(a.link->connected(), std::vector<SeatId>{b.key});

  kr_core::msg::Prepare prepare;
  prepare.epoch = 7;
  ASSERT_TRUE(a.link->send(b.key, ControlMessage(prepare)).ok());
  kr_core::msg::Ready ready;
  ready.epoch = 7;
  ASSERT_TRUE(b.link->send(a.key, ControlMessage(ready)).ok());
  auto got_b = b.next<event::Message>();
  auto got_a = a.next<event::Message>();
  ASSERT_TRUE(got_a && got_b);
  EXPECT_EQ(got_b->peer, a.key);
  EXPECT_EQ(got_b->message, ControlMessage(prepare));
  EXPECT_EQ(got_a->message, ControlMessage(ready));

  // Many in a row keep their order.
  for (std::uint64_t i = 1; i <= 50; ++i) {
    kr_core::msg::Release r;
    r.epoch = i;
    ASSERT_TRUE(a.link->send(b.key, ControlMessage(r)).ok());
  }
  for (std::uint64_t i = 1; i <= 50; ++i) {
    auto m = b.next<event::Message>();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->message.as<kr_core::msg::Release>());
    EXPECT_EQ(m->message.as<kr_core::msg::Release>()->epoch, i);
  }
}

TEST_P(LinkPair, SendsAnswerByWhatTheLinkKnows) {
  connect();
  ASSERT_TRUE(a.next<event::Up>());
  Computer stranger{"stranger"};
  auto e = a.link->send(stranger.key, ControlMessage(kr_core::msg::Active{}));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, LinkError::Kind::NotPaired);
  EXPECT_EQ(e.error().message(), stranger.key.fingerprint() + " is not paired with this computer");

  Computer away{"away"};
  a.roster->pair(away.key);
  e = a.link->send(away.key, ControlMessage(kr_core::msg::Active{}));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), away.key.fingerprint() + " is not connected");
  EXPECT_TRUE(a.link->dial(b.key).ok());  // connected: nothing to do

  a.link->shutdown();
  for (auto err : {a.link->send(b.key, ControlMessage(kr_core::msg::Active{})), a.link->dial(b.key),
                   a.link->send_key(b.key, KeyRecord{})}) {
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().message(), "the link is shutting down");
  }
  EXPECT_TRUE(a.link->connected().empty());
}

TEST(LinkStart, WithMdnsTheLinkStartsAndShutsDownWhetherOrNotTheResponderRuns) {
  asio::thread_pool pool{2};
  Computer c{"charlie"};
  const Seed seed = c.seed;
  LinkOptions o{kr_core::id::SeatName::from_host("charlie"),
                "0.9.0",
                c.roster,
                seed,
                c.key,
                std::nullopt,
                0,
                kr_core::Platform::Linux,
                std::nullopt};
  LinkNetOptions n;
  n.bind = asio::ip::make_address("127.0.0.1");
  auto started = start(pool.get_executor(), std::move(o), n);
  ASSERT_TRUE(started.ok()) << started.error().message();
  ASSERT_TRUE(started->link->listen_addr());
  EXPECT_NE(started->link->listen_addr()->port(), 0);
  started->link->shutdown();
  started->link.reset();
  pool.join();
}

TEST(LinkStart, ATakenPortIsPortInUse) {
  asio::thread_pool pool{2};
  Computer first{"first"}, second{"second"};
  ASSERT_TRUE(first.start(pool.get_executor(), asio::ip::make_address("127.0.0.1")));
  LinkOptions o{kr_core::id::SeatName::from_host("second"),
                "0.9.0",
                second.roster,
                second.seed,
                second.key,
                std::nullopt,
                first.addr().port(),
                kr_core::Platform::Linux,
                std::nullopt};
  LinkNetOptions n;
  n.mdns = false;
  n.bind = asio::ip::make_address("127.0.0.1");
  auto r = start(pool.get_executor(), std::move(o), n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, LinkError::Kind::PortInUse);
  EXPECT_EQ(r.error().port, first.addr().port());
  first.link->shutdown();
  pool.join();
}

INSTANTIATE_TEST_SUITE_P(Loopback, LinkPair, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::net
