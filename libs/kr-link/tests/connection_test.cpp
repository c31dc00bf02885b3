#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>

#include <string>

#include "kr_link/quic/endpoint.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;

struct Pair {
  Side a = Side::make();  // dials
  Side b = Side::make();  // listens
  std::shared_ptr<Endpoint> ea, eb;
};

class Loopback : public ::testing::TestWithParam<const char*> {
 protected:
  Loop loop;
  Pair p;
  void SetUp() override {
    auto addr = asio::ip::make_address(GetParam());
    p.ea = open_endpoint(loop, addr);
    p.eb = open_endpoint(loop, addr);
    p.a.gate->pair(p.b.key());
    p.b.gate->pair(p.a.key());
  }
  void TearDown() override {
    p.ea->close(0);
    p.eb->close(0);
  }

  // Dials b from a with `target` and runs b's accept; answers both ends.
  std::pair<Connection, std::optional<Connection>> connect(DialTarget target) {
    auto scfg = server_config(p.b.ctx(), link_transport(std::chrono::seconds(15)));
    auto ccfg = client_config(p.a.ctx(), target, link_transport(std::chrono::seconds(15)));
    EXPECT_TRUE(scfg.ok() && ccfg.ok());
    auto c = p.ea->connect(p.eb->local_endpoint(), *ccfg);
    EXPECT_TRUE(c.ok());
    auto server = loop.run(accept_one(p.eb, *scfg));
    return {*c, server};
  }
};

TEST_P(Loopback, HandshakeWithRawKeysBothWaysAndOneStream) {
  auto [dialer, listener] = connect(DialTarget::seat(p.b.key()));
  ASSERT_TRUE(listener);
  auto up = loop.run(dialer.handshake());
  ASSERT_TRUE(up.ok()) << describe_connection_error(up.error());
  EXPECT_EQ(dialer.peer_key(), p.b.key());
  EXPECT_EQ(listener->peer_key(), p.a.key());
  EXPECT_EQ(dialer.alpn(), AlpnKind::Link);
  EXPECT_EQ(listener->alpn(), AlpnKind::Link);
  EXPECT_TRUE(dialer.dialed_here());
  EXPECT_FALSE(listener->dialed_here());

  // Both ends export the same keying material.
  std::array<std::uint8_t, 32> ka{}, kb{};
  ASSERT_TRUE(dialer.export_keying_material("korvane test label", ka));
  ASSERT_TRUE(listener->export_keying_material("korvane test label", kb));
  EXPECT_EQ(ka, kb);

  const std::string text = "a class byte and then some text";
  auto got = loop.run([&]() -> asio::awaitable<std::string> {
    auto s = dialer.open_uni(100);
    EXPECT_TRUE(s.ok());
    auto w = co_await s->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    EXPECT_TRUE(w.ok());
    EXPECT_TRUE(s->finish().ok());
    auto r = co_await listener->accept_uni();
    EXPECT_TRUE(r);
    std::string out;
    std::array<std::uint8_t, 7> buf;
    for (;;) {
      auto n = co_await r->read(buf);
      EXPECT_TRUE(n.ok());
      if (!n.ok() || *n == 0) break;
      out.append(reinterpret_cast<char*>(buf.data()), *n);
    }
    co_return out;
  }());
  EXPECT_EQ(got, text);
}

INSTANTIATE_TEST_SUITE_P(Families, Loopback, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::quic
