// Congestion events: counted from what ngtcp2 shows of its recovery, said at the end of a
// connection's statistics, and met for real on a path that loses datagrams.

#include <gtest/gtest.h>

#include <kr_test/udp_relay.hpp>

#include <vector>

#include "net/session/session.hpp"
#include "quic/congestion_events.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using ng::CongestionEvents;
constexpr std::uint64_t kNever = CongestionEvents::kNever;

TEST(CongestionEvents, EachNewRecoveryAndEachEstimateThrownAwayCountsOnce) {
  struct Sample {
    std::uint64_t recovery_start, first_rtt_sample;
  };
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    std::uint64_t count;
  } cases[] = {
      {"never congested", {{kNever, kNever}, {kNever, 5}, {kNever, 5}}, 0},
      {"one recovery, seen again and again", {{kNever, 5}, {100, 5}, {100, 5}, {100, 5}}, 1},
      {"two recoveries", {{100, 5}, {100, 5}, {250, 5}}, 2},
      {"a recovery before any round trip was measured", {{100, kNever}}, 1},
      {"the estimate thrown away: a persistent congestion", {{100, 5}, {kNever, kNever}}, 2},
      {"a recovery after a persistent congestion", {{kNever, 5}, {kNever, kNever}, {300, 9}}, 2},
      {"no estimate until the first sample is no event", {{kNever, kNever}, {kNever, kNever}}, 0},
      {"a recovery that ends is no new one", {{100, 5}, {kNever, 5}, {kNever, 5}}, 1},
  };
  for (const Case& c : cases) {
    CongestionEvents events;
    for (const Sample& s : c.samples) events.observe(s.recovery_start, s.first_rtt_sample);
    EXPECT_EQ(events.count(), c.count) << c.what;
  }
}

TEST(StatsText, CongestionEventsAreSaidOnlyWhenThereWereAny) {
  ConnectionStats s;
  s.smoothed_rtt_us = 12'900;
  s.min_rtt_us = 800;
  s.packets_sent = 40;
  s.packets_received = 38;
  EXPECT_EQ(net::session::stats_text(s),
            "round trip 12 ms (lowest 0 ms), 0 of 40 packets lost, 38 received");
  s.congestion_events = 3;
  EXPECT_EQ(net::session::stats_text(s),
            "round trip 12 ms (lowest 0 ms), 0 of 40 packets lost, 38 received, 3 congestion "
            "events");
}

// Writes `bytes` on a stream of `c` and finishes it.
asio::awaitable<bool> send_bytes(Connection c, std::size_t bytes) {
  auto s = c.try_open_uni(0);
  if (!s.ok()) co_return false;
  std::vector<std::uint8_t> chunk(64 << 10, 0x5a);
  for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) {
    if (!(co_await s->write(chunk)).ok()) co_return false;
  }
  co_return s->finish().ok();
}

// Reads a stream of `c` to its end; the byte count.
asio::awaitable<std::size_t> take_bytes(Connection c) {
  auto s = co_await c.accept_uni();
  if (!s) co_return 0;
  std::vector<std::uint8_t> buf(64 << 10);
  std::size_t got = 0;
  for (;;) {
    auto n = co_await s->read(buf);
    if (!n.ok() || *n == 0) co_return got;
    got += *n;
  }
}

struct PathCase {
  const char* name;
  double drop;
  std::size_t bytes;
};

class CongestionOnAPath : public ::testing::TestWithParam<PathCase> {};

// A sender that loses datagrams meets congestion; one whose few packets all arrive does not.
TEST_P(CongestionOnAPath, TheSenderCountsWhatItMet) {
  Loop loop;
  PairedSides p(loop, asio::ip::make_address("127.0.0.1"));
  kr_test::Impairment path;
  path.drop = GetParam().drop;
  path.seed = 7;
  kr_test::UdpRelay relay(p.eb->local_endpoint(), path);
  auto configs = p.configs(link_transport(15s));
  ASSERT_TRUE(configs.ok());
  auto d = loop.call([&] { return p.ea->connect(relay.address(), *configs.client); });
  ASSERT_TRUE(d.ok());
  auto l = loop.run(accept_one(p.eb, *configs.server), 30s);
  ASSERT_TRUE(l.has_value());
  ASSERT_TRUE(loop.run(d->handshake(), 30s).ok());

  asio::co_spawn(loop.ex(), send_bytes(*d, GetParam().bytes), asio::detached);
  EXPECT_EQ(loop.run(take_bytes(*l), 60s), GetParam().bytes);
  const auto stats = loop.call([&] { return d->stats(); });
  if (GetParam().drop > 0) {
    EXPECT_GT(stats.congestion_events, 0u) << relay.counts().dropped << " datagrams lost";
    EXPECT_NE(net::session::stats_text(stats).find(" congestion events"), std::string::npos);
  } else {
    EXPECT_EQ(relay.counts().dropped, 0u);
    EXPECT_EQ(stats.congestion_events, 0u);
  }
  loop.call([&] { d->close(0); });
}

INSTANTIATE_TEST_SUITE_P(Relay, CongestionOnAPath,
                         ::testing::Values(PathCase{"Clean", 0, 64 << 10},
                                           PathCase{"TenPercentLost", 0.10, 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kr_link::quic
