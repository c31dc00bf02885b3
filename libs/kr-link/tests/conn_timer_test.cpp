#include <gtest/gtest.h>

#include <kr_test/udp_relay.hpp>

#include "quic/timer_rule.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using detail::kTimerSlack;
using detail::TimerStamp;

constexpr TimerStamp kMs = 1'000'000;

// Whether a published deadline wakes the timer task: only when the armed time would serve it
// more than the slack late, counted from the deadline or, for one already passed, from now.
TEST(TimerRule, WakesOnlyForADeadlineTheArmedTimeWouldServeTooLate) {
  struct Case {
    const char* what;
    TimerStamp due, now, armed;
    bool wakes;
  } cases[] = {
      {"far earlier", 10 * kMs, 1 * kMs, 100 * kMs, true},
      {"just past the slack", 10 * kMs, 1 * kMs, 10 * kMs + kTimerSlack + 1, true},
      {"exactly the slack", 10 * kMs, 1 * kMs, 10 * kMs + kTimerSlack, false},
      {"a little earlier", 10 * kMs, 1 * kMs, 10 * kMs + 1, false},
      {"the same", 10 * kMs, 1 * kMs, 10 * kMs, false},
      {"later", 20 * kMs, 1 * kMs, 10 * kMs, false},
      {"passed, armed far", 1 * kMs, 5 * kMs, 100 * kMs, true},
      {"passed, armed within the slack of now", 1 * kMs, 5 * kMs, 5 * kMs + kTimerSlack, false},
      {"nothing armed", 10 * kMs, 1 * kMs, UINT64_MAX, true},
      {"nothing due", UINT64_MAX, 1 * kMs, UINT64_MAX, false},
      {"armed for long ago", 10 * kMs, 50 * kMs, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::timer_wakes_for(c.due, c.now, c.armed), c.wakes) << c.what;
}

// When a woken task fires: never before the deadline, never later than the armed time when that
// was after the deadline, and otherwise no sooner than the slack from now.
TEST(TimerRule, AWokenTaskFiresNeitherEarlyNorLaterThanTheSlack) {
  struct Case {
    const char* what;
    TimerStamp due, now, armed, fires;
  } cases[] = {
      {"due within the slack: waits the slack", 1 * kMs + 10, 1 * kMs, 100 * kMs,
       1 * kMs + kTimerSlack},
      {"passed: waits the slack", 0, 1 * kMs, 100 * kMs, 1 * kMs + kTimerSlack},
      {"due after the slack: at the deadline", 30 * kMs, 1 * kMs, 100 * kMs, 30 * kMs},
      {"armed sooner than the slack: stays", 1 * kMs, 1 * kMs, 1 * kMs + 5, 1 * kMs + 5},
      {"armed before the deadline: at the deadline", 30 * kMs, 1 * kMs, 20 * kMs, 30 * kMs},
      {"nothing due", UINT64_MAX, 1 * kMs, UINT64_MAX, UINT64_MAX},
      {"the clock's end", 0, UINT64_MAX - 5, UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    auto at = detail::timer_fires_at(c.due, c.now, c.armed);
    EXPECT_EQ(at, c.fires) << c.what;
    // Whatever it fires at, a new look at the same deadline does not wake it again.
    EXPECT_FALSE(c.due < at && detail::timer_wakes_for(c.due, c.now, at)) << c.what;
  }
}

// The other side vanishes while the connection is quiet, its timer armed for the idle timeout
// seconds away; a write then moves the deadline far earlier (the loss-detection probe, some
// 26 ms on), and the probe must go out then. A timer that missed the earlier deadline would
// send it only when the armed time came.
TEST(ConnectionTimer, AnEarlierDeadlineAfterAQuietSpellSendsTheProbeInTime) {
  Loop loop;
  PairedSides p(loop, asio::ip::make_address("127.0.0.1"));
  kr_test::UdpRelay relay(p.eb->local_endpoint(), kr_test::Impairment{});
  TransportSettings ts = link_transport(15s);
  ts.idle_timeout = 10s;
  ts.keep_alive = 0ms;
  auto configs = p.configs(ts);
  ASSERT_TRUE(configs.ok());
  auto d = loop.call([&] { return p.ea->connect(relay.address(), *configs.client); });
  ASSERT_TRUE(d.ok());
  auto l = loop.run(accept_one(p.eb, *configs.server));
  ASSERT_TRUE(l.has_value());
  ASSERT_TRUE(loop.run(d->handshake()).ok());
  // The handshake's timers end (the last one about a second after it: they are sized from the
  // 333 ms round trip QUIC assumes before it measures one), leaving the idle timeout armed.
  loop.run([]() -> asio::awaitable<int> {
    co_await sleep_for(1500ms);
    co_return 0;
  }());

  relay.cut();
  const auto before = loop.call([&] { return d->stats(); }).packets_sent;
  auto s = loop.call([&] { return d->try_open_uni(); });
  ASSERT_TRUE(s.ok());
  const std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(loop.run(s->write(bytes)).ok());
  // The write's packet, then the probe: looked for every few milliseconds for up to 3 s, far
  // more than the probe's time on a loaded machine and far less than the idle timeout's.
  const auto start = std::chrono::steady_clock::now();
  const bool probed = loop.run([](Connection c, std::uint64_t want) -> asio::awaitable<bool> {
    for (int i = 0; i < 600; ++i) {
      if (c.stats().packets_sent >= want) co_return true;
      co_await sleep_for(5ms);
    }
    co_return false;
  }(*d, before + 2));
  EXPECT_TRUE(probed)
      << "packets sent after the write: "
      << loop.call([&] { return d->stats(); }).packets_sent - before << " in "
      << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
  loop.call([&] { d->close(0); });
}

}  // namespace
}  // namespace kr_link::quic
