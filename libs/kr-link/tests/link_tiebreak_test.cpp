#include <gtest/gtest.h>

#include "link_fixture.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;

SeatId key_of(std::uint8_t first) {
  SeatId::Bytes b{};
  b[0] = first;
  return SeatId(b);
}
Tiebreak value_of(std::uint8_t first) {
  Tiebreak t{};
  t[0] = first;
  return t;
}

// Two computers each see the same two connections, in either order of arrival: the one they
// keep must be the same, whatever either measured about the connections' ages.
TEST(TieBreak, BothComputersKeepTheSameConnectionInEitherOrder) {
  struct Conn {
    SeatId dialer;
    Tiebreak value;
  };
  const SeatId small = key_of(1), large = key_of(2);
  const std::vector<std::pair<Conn, Conn>> pairs = {
      {{small, value_of(9)}, {large, value_of(1)}},  // dialed by each: the smaller key's stays
      {{large, value_of(3)}, {small, value_of(3)}},
      {{small, value_of(1)}, {small, value_of(2)}},  // same dialer: the smaller value stays
      {{large, value_of(7)}, {large, value_of(5)}},
  };
  for (const auto& [x, y] : pairs) {
    // One computer sees x arrive after y, the other y after x.
    const bool x_kept_here = newer_stays(x.dialer, x.value, y.dialer, y.value);
    const bool y_kept_there = newer_stays(y.dialer, y.value, x.dialer, x.value);
    EXPECT_NE(x_kept_here, y_kept_there);
  }
  EXPECT_TRUE(newer_stays(small, value_of(9), large, value_of(1)));
  EXPECT_FALSE(newer_stays(small, value_of(2), small, value_of(1)));
}

class SimultaneousDials : public ::testing::TestWithParam<const char*> {};

// Both computers dial each other at the same moment, several times over: both settle on the
// same one connection and no further change follows.
TEST_P(SimultaneousDials, SettleOnOneConnectionOnBothComputers) {
  const auto at = asio::ip::make_address(GetParam());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    asio::thread_pool pool{2};
    Computer a{"alpha"}, b{"bravo"};
    ASSERT_TRUE(a.start(pool.get_executor(), at));
    ASSERT_TRUE(b.start(pool.get_executor(), at));
    a.roster->pair(b.key, {b.addr()});
    b.roster->pair(a.key, {a.addr()});
    std::thread ta([&] { EXPECT_TRUE(a.link->dial(b.key).ok()); });
    std::thread tb([&] { EXPECT_TRUE(b.link->dial(a.key).ok()); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a.next<event::Up>());
    ASSERT_TRUE(b.next<event::Up>());

    // Let whatever was still on its way arrive, then compare the two tables.
    auto ends = [](Computer& c, const SeatId& peer) {
      return c.link->shared()->table.with_entry(peer, [](ConnectionEntry& e) {
        return std::pair{e.connection.local(), e.connection.remote()};
      });
    };
    std::optional<std::pair<asio::ip::udp::endpoint, asio::ip::udp::endpoint>> ea, eb;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(50ms);
      ea = ends(a, b.key);
      eb = ends(b, a.key);
      if (ea && eb && ea->first == eb->second && ea->second == eb->first) break;
    }
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(ea->first, eb->second);
    EXPECT_EQ(ea->second, eb->first);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ends(a, b.key), ea);
    EXPECT_EQ(ends(b, a.key), eb);

    // Between two Ups of one computer there is always the Down of the first, marked replaced
    // when the second took over.
    for (auto* c : {&a, &b}) {
      while (auto r = c->events->try_recv()) c->seen.push_back(std::move(*r));
      int standing = 0;
      for (auto& e : c->seen) {
        if (std::holds_alternative<event::Up>(e)) ++standing;
        if (std::holds_alternative<event::Down>(e)) --standing;
        EXPECT_LE(standing, 1);
        EXPECT_GE(standing, 0);
      }
      EXPECT_EQ(standing, 1);
    }
    a.link->shutdown();
    b.link->shutdown();
    pool.join();
  }
}

class RestartedDialer : public ::testing::TestWithParam<const char*> {};

// A computer that restarted dials again while the other still holds its old connection, which
// went on for more than 3 s: the new connection takes over, whichever way the tie-break goes.
TEST_P(RestartedDialer, ItsNewConnectionTakesOverAnOldOne) {
  const auto at = asio::ip::make_address(GetParam());
  // The tie-break alone would refuse about half of these.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    asio::thread_pool pool{2};
    Computer a{"alpha"}, b{"bravo"};
    ASSERT_NO_FATAL_FAILURE(connect_pair(pool.get_executor(), at, a, b));
    std::this_thread::sleep_for(3100ms);

    // The same computer as b, on another port: b after a restart, dialing a.
    Computer again{"bravo"};
    again.seed = b.seed;
    again.key = b.key;
    again.roster->pair(a.key, {a.addr()});
    ASSERT_TRUE(again.start(pool.get_executor(), at));
    const auto down = a.next<event::Down>();
    ASSERT_TRUE(down);
    EXPECT_TRUE(down->replaced);
    const auto up = a.next<event::Up>();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->peer, b.key);
    EXPECT_EQ(up->addr, again.addr());
    for (Computer* c : {&b, &again, &a}) c->link->shutdown();
    pool.join();
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, RestartedDialer, ::testing::Values("127.0.0.1", "::1"));

INSTANTIATE_TEST_SUITE_P(Loopback, SimultaneousDials, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::net
