#include <gtest/gtest.h>

#include <string>

#include "kr_link/quic/accept.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Two connected ends over loopback, the dialer `d` and the listener `l`.
class Connected : public ::testing::TestWithParam<const char*> {
 protected:
  Loop loop;
  PairedSides p{loop, asio::ip::make_address(GetParam())};
  Connection d, l;

  void SetUp() override {
    auto configs = p.configs(link_transport(15s));
    ASSERT_TRUE(configs.ok());
    auto conn = loop.call([&] { return p.ea->connect(p.eb->local_endpoint(), *configs.client); });
    ASSERT_TRUE(conn.ok());
    d = *conn;
    l = loop.run([](std::shared_ptr<Endpoint> eb, ServerConfig cfg) -> asio::awaitable<Connection> {
      for (;;) {
        auto in = co_await eb->accept();
        if (in->may_retry()) {
          in->retry();
          continue;
        }
        auto c = in->accept(cfg);
        EXPECT_TRUE(c.ok());
        co_return *c;
      }
    }(p.eb, *configs.server));
    ASSERT_TRUE(loop.run(d.handshake()).ok());
    ASSERT_TRUE(loop.run(l.handshake()).ok());
  }
};

asio::awaitable<std::string> read_all(RecvStream s) {
  std::string out;
  std::array<std::uint8_t, 4096> buf;
  for (;;) {
    auto n = co_await s.read(buf);
    if (!n.ok() || *n == 0) break;
    out.append(reinterpret_cast<char*>(buf.data()), *n);
  }
  co_return out;
}

asio::awaitable<bool> write_all(SendStream s, std::string text) {
  auto w = co_await s.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  co_return w.ok() && s.finish().ok();
}

TEST_P(Connected, StreamsBothWaysWithBackPressure) {
  // Larger than a stream's receive window, so the writer must wait for the reader's credit.
  std::string big(1'000'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto [to_l, to_d] = loop.run([&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto sd = d.try_open_uni(100);
    auto sl = l.try_open_uni(0);
    EXPECT_TRUE(sd.ok() && sl.ok());
    asio::co_spawn(co_await asio::this_coro::executor, write_all(*sd, big), asio::detached);
    asio::co_spawn(co_await asio::this_coro::executor, write_all(*sl, "from the listener"),
                   asio::detached);
    auto rl = co_await l.accept_uni();
    auto rd = co_await d.accept_uni();
    EXPECT_TRUE(rl && rd);
    auto at_l = co_await read_all(*rl);
    auto at_d = co_await read_all(*rd);
    co_return std::pair{at_l, at_d};
  }());
  EXPECT_EQ(to_l, big);
  EXPECT_EQ(to_d, "from the listener");
}

TEST_P(Connected, DatagramsBothWays) {
  EXPECT_GE(loop.call([&] { return d.max_datagram_size(); }), 32u);
  std::vector<std::uint8_t> p1(32, 1), p2(24, 2);
  auto got = loop.run(
      [&]() -> asio::awaitable<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> {
        EXPECT_TRUE(d.send_datagram(p1).ok());
        EXPECT_TRUE(l.send_datagram(p2).ok());
        auto at_l = co_await l.recv_datagram();
        auto at_d = co_await d.recv_datagram();
        co_return std::pair{at_l.value_or(std::vector<std::uint8_t>{}),
                            at_d.value_or(std::vector<std::uint8_t>{})};
      }());
  EXPECT_EQ(got.first, p1);
  EXPECT_EQ(got.second, p2);
  std::vector<std::uint8_t> huge(loop.call([&] { return d.max_datagram_size(); }) + 1, 0);
  auto r = loop.call([&] { return d.send_datagram(huge); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, DatagramError::Kind::TooLarge);
}

TEST_P(Connected, TheApplicationCloseCodeReachesThePeer) {
  loop.call([&] { d.close(7); });
  auto seen = loop.run(l.closed());
  EXPECT_EQ(seen.kind, CloseReason::Kind::PeerApplication);
  EXPECT_EQ(seen.code, 7u);
  EXPECT_EQ(describe_connection_error(seen), "it closed the connection with code 7");
  auto here = loop.run(d.closed());
  EXPECT_EQ(here.kind, CloseReason::Kind::ClosedHere);
  EXPECT_EQ(describe_connection_error(here), "closed here");
  // Everything waiting on the closed connection ends.
  EXPECT_FALSE(loop.run(l.accept_uni()).has_value());
  EXPECT_FALSE(loop.run(l.recv_datagram()).has_value());
  EXPECT_FALSE(loop.call([&] { return d.try_open_uni().ok(); }));
  EXPECT_FALSE(loop.call([&] { return d.send_datagram(std::vector<std::uint8_t>(32)).ok(); }));
}

TEST_P(Connected, ShuttingTheEndpointDownClosesItsConnectionsWithItsCode) {
  loop.call([&] { p.ea->close(0); });
  auto seen = loop.run(l.closed());
  EXPECT_EQ(seen.kind, CloseReason::Kind::PeerApplication);
  EXPECT_EQ(seen.code, 0u);
  EXPECT_EQ(loop.call([&] { return p.ea->connection_count(); }), 0u);
}

TEST_P(Connected, DatagramsAndStreamsGoOnTogether) {
  // A datagram sent while a large stream is under way still arrives.
  std::string big(300'000, 'x');
  auto ok = loop.run([&]() -> asio::awaitable<bool> {
    auto s = d.try_open_uni(-200);
    EXPECT_TRUE(s.ok());
    asio::co_spawn(co_await asio::this_coro::executor, write_all(*s, big), asio::detached);
    EXPECT_TRUE(d.send_datagram(std::vector<std::uint8_t>(32, 9)).ok());
    auto dg = co_await l.recv_datagram();
    auto r = co_await l.accept_uni();
    auto text = co_await read_all(*r);
    co_return dg && dg->size() == 32 && text == big;
  }());
  EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(Families, Connected, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::quic
