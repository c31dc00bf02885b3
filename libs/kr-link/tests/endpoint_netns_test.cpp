// The endpoint on a host with several addresses on one interface, and under bursts of
// datagrams, across a veth pair between two network namespaces.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "kr_link/quic/tls_config.hpp"
#include "kr_link/quic/transport_settings.hpp"
#include "kr_test/netns.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using kr_link::testing::NetnsPair;
using kr_link::testing::run_quiet;

// Datagrams the kernel dropped on the sockets bound to `port`, as /proc says for the calling
// thread's namespace.
std::uint64_t proc_drops(std::uint16_t port) {
  std::uint64_t total = 0;
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  for (const char* file : {"/proc/thread-self/net/udp", "/proc/thread-self/net/udp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, field, last;
      fields >> slot >> local;
      if (local.size() < 5 || local.substr(local.size() - 5) != want) continue;
      while (fields >> field) last = field;
      total += std::stoull(last);
    }
  }
  return total;
}

struct TwoAddressHost : ::testing::Test {
  NetnsPair net;
  Loop loop;
  Side server = Side::make();
  Side client = Side::make();
  std::shared_ptr<Endpoint> listening, dialing;

  void SetUp() override {
    // A second IPv4 address and two global IPv6 addresses on the listening side's one veth.
    const std::string dev = " dev " + net.link(0);
    ASSERT_EQ(run_quiet("ip -n " + net.ns(0) + " addr add 10.211.0.11/24" + dev), 0);
    ASSERT_EQ(run_quiet("ip -n " + net.ns(0) + " addr add fd00:211::1/64 nodad" + dev), 0);
    ASSERT_EQ(run_quiet("ip -n " + net.ns(0) + " addr add fd00:211::11/64 nodad" + dev), 0);
    ASSERT_EQ(run_quiet("ip -n " + net.ns(1) + " addr add fd00:211::2/64 nodad dev " + net.link(1)),
              0);
    server.gate->pair(client.key());
    client.gate->pair(server.key());
    // Sockets belong to the namespace they are made in.
    net.run_in(0, [&] {
      auto ep = Endpoint::open(loop.ex(), EndpointOptions{});
      ASSERT_TRUE(ep.ok());
      listening = *ep;
    });
    net.run_in(1, [&] {
      auto ep = Endpoint::open(loop.ex(), EndpointOptions{});
      ASSERT_TRUE(ep.ok());
      dialing = *ep;
    });
    ASSERT_TRUE(listening && dialing);
    ASSERT_FALSE(listening->ipv4_only_reason());
  }
  void TearDown() override {
    loop.call([&] {
      if (listening) listening->close(0);
      if (dialing) dialing->close(0);
    });
  }
};

TEST_F(TwoAddressHost, ADialToEachAddressConnects) {
  auto scfg = server_config(server.ctx(), link_transport(15s));
  ASSERT_TRUE(scfg.ok());
  auto ccfg = client_config(client.ctx(), DialTarget::seat(server.key()), link_transport(15s));
  ASSERT_TRUE(ccfg.ok());
  const std::uint16_t port = listening->local_endpoint().port();
  for (const char* at : {"10.211.0.1", "10.211.0.11", "fd00:211::1", "fd00:211::11"}) {
    SCOPED_TRACE(at);
    asio::ip::udp::endpoint target(asio::ip::make_address(at), port);
    auto conn = loop.call([&] { return dialing->connect(target, *ccfg); });
    ASSERT_TRUE(conn.ok());
    auto accepted = loop.run(accept_one(listening, *scfg), 60s);
    ASSERT_TRUE(accepted);
    auto up = loop.run(conn->handshake(), 60s);
    EXPECT_TRUE(up.ok()) << (up.ok() ? std::string() : up.error().detail);
    loop.call([&] {
      conn->close(0);
      accepted->close(0);
    });
  }
}

TEST_F(TwoAddressHost, BurstsOfDatagramsAreNotDroppedByTheKernel) {
  constexpr int kBursts = 20;
  constexpr int kBurst = 500;
  constexpr std::size_t kDatagram = 1200;
  const std::uint16_t port = listening->local_endpoint().port();
  std::uint64_t before = 0;
  net.run_in(0, [&] { before = proc_drops(port); });
  net.run_in(1, [&] {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::v4());
    int big = 8 * 1024 * 1024;
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    // Short-header packets for no connection: read and set aside by the endpoint.
    std::vector<std::uint8_t> junk(kDatagram, 0x5a);
    junk[0] = 0x40;
    asio::ip::udp::endpoint to(asio::ip::make_address("10.211.0.11"), port);
    for (int b = 0; b < kBursts; ++b) {
      for (int i = 0; i < kBurst; ++i) {
        asio::error_code ec;
        s.send_to(asio::buffer(junk), to, 0, ec);
        ASSERT_FALSE(ec) << ec.message();
      }
      std::this_thread::sleep_for(200ms);
    }
    // One more after a pause, to carry the kernel's count if anything was dropped.
    std::this_thread::sleep_for(500ms);
    s.send_to(asio::buffer(junk), to);
  });
  std::this_thread::sleep_for(1s);
  std::uint64_t after = 0;
  net.run_in(0, [&] { after = proc_drops(port); });
  EXPECT_EQ(after - before, 0u);
  EXPECT_EQ(listening->kernel_drops(), 0u);
}

// The counter is real: a socket that is never read drops what overflows it, and /proc says so.
TEST_F(TwoAddressHost, TheDropCountSeesAnUnreadSocketOverflow) {
  std::uint16_t port = 0;
  std::optional<asio::io_context> io;
  io.emplace();
  std::optional<asio::ip::udp::socket> unread;
  net.run_in(0, [&] {
    unread.emplace(*io, asio::ip::udp::endpoint(asio::ip::make_address("10.211.0.1"), 0));
    port = unread->local_endpoint().port();
  });
  net.run_in(1, [&] {
    asio::io_context io2;
    asio::ip::udp::socket s(io2, asio::ip::udp::v4());
    std::vector<std::uint8_t> junk(1200, 0);
    for (int i = 0; i < 2000; ++i) {
      asio::error_code ec;
      s.send_to(asio::buffer(junk),
                asio::ip::udp::endpoint(asio::ip::make_address("10.211.0.1"), port), 0, ec);
    }
  });
  std::uint64_t drops = 0;
  net.run_in(0, [&] { drops = proc_drops(port); });
  EXPECT_GT(drops, 0u);
}

}  // namespace
}  // namespace kr_link::quic
