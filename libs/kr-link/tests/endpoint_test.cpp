#include <gtest/gtest.h>
#include <sys/socket.h>

#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;

TEST(Endpoint, AnUnknownVersionIsAnsweredWithVersionNegotiation) {
  Loop loop;
  auto ep = open_endpoint(loop, asio::ip::make_address("127.0.0.1"));
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // A long header with version 0x1a2a3a4a, 8-byte ids, padded like a first packet.
  std::vector<std::uint8_t> pkt = {0xc0, 0x1a, 0x2a, 0x3a, 0x4a, 8, 1, 2, 3, 4, 5, 6,
                                   7,    8,    8,    9,    9,    9, 9, 9, 9, 9, 9};
  pkt.resize(1200, 0);
  s.send_to(asio::buffer(pkt), ep->local_endpoint());
  std::array<std::uint8_t, 1500> buf;
  ::timeval tv{5, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  asio::ip::udp::endpoint from;
  asio::error_code ec;
  auto n = s.receive_from(asio::buffer(buf), from, 0, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_GE(n, 7u + 16u + 4u);
  EXPECT_TRUE(buf[0] & 0x80);
  EXPECT_EQ((std::array<std::uint8_t, 4>{buf[1], buf[2], buf[3], buf[4]}),
            (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // The answer's ids are the sender's, swapped.
  EXPECT_EQ(buf[5], 8);
  EXPECT_EQ(buf[6], 9);
  // QUIC version 1 is offered.
  bool v1 = false;
  for (std::size_t i = 23; i + 4 <= n; i += 4)
    v1 = v1 || (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 0 && buf[i + 3] == 1);
  EXPECT_TRUE(v1);
  ep->close(0);
}

TEST(Endpoint, ATakenPortIsReportedAsInUse) {
  Loop loop;
  auto first = open_endpoint(loop, asio::ip::make_address("127.0.0.1"));
  EndpointOptions o;
  o.bind = asio::ip::make_address("127.0.0.1");
  o.port = first->local_endpoint().port();
  auto second = Endpoint::open(loop.ex(), o);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, BindError::Kind::PortInUse);
  EXPECT_EQ(second.error().port, o.port);
  first->close(0);
}

TEST(Endpoint, WithoutABindAddressItListensOnBothFamilies) {
  Loop loop;
  auto ep = Endpoint::open(loop.ex(), EndpointOptions{});
  ASSERT_TRUE(ep.ok());
  auto local = (*ep)->local_endpoint();
  if ((*ep)->ipv4_only_reason()) {
    EXPECT_TRUE(local.address().is_v4());
  } else {
    EXPECT_TRUE(local.address().is_v6());
    EXPECT_TRUE(local.address().to_v6().is_unspecified());
  }
  (*ep)->close(0);
}

}  // namespace
}  // namespace kr_link::quic
