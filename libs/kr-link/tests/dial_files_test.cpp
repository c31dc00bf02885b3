#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include <string>

#include "kr_link/net/dial_files.hpp"
#include "kr_link/quic/address.hpp"
#include "link_fixture.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;

// Two running links, each paired with the other; `a` dials `b`.
class DialFiles : public ::testing::TestWithParam<const char*> {
 protected:
  asio::thread_pool pool{2};
  asio::ip::address at = asio::ip::make_address(GetParam());
  Computer a{"alpha"};
  Computer b{"bravo"};

  void SetUp() override { connect_pair(pool.get_executor(), at, a, b); }
  ~DialFiles() override {
    if (a.link) a.link->shutdown();
    if (b.link) b.link->shutdown();
    pool.join();
  }

  kr_core::Result<quic::Connection, LinkError> dial(const kr_core::id::SeatId& seat) {
    return run_on(pool, a.link->dial_files(seat));
  }
  // Runs `f` on the links' pool, where their connections are served.
  template <class F>
  auto on_pool(F&& f) {
    return kr_test::call_on(pool.get_executor(), std::forward<F>(f));
  }
};

TEST_P(DialFiles, AConnectedComputerIsDialedWithTheFilesProtocolAndGetsTheConnection) {
  auto files = b.link->take_file_connections();
  ASSERT_TRUE(files.has_value());
  auto conn = dial(b.key);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  EXPECT_EQ(on_pool([&] { return conn->alpn(); }), quic::AlpnKind::Files);
  EXPECT_EQ(on_pool([&] { return conn->remote(); }), b.addr());
  auto got = run_on(pool, files->async_recv());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->from, a.key);
  EXPECT_EQ(on_pool([&] { return got->connection.alpn(); }), quic::AlpnKind::Files);
  // The files connection comes beside the link's own, which stays.
  EXPECT_EQ(a.link->connected(), std::vector<kr_core::id::SeatId>{b.key});
}

TEST_P(DialFiles, WithoutAConnectionTheSeatIsNotConnectedOrNotPaired) {
  Computer c{"charlie"};
  a.roster->pair(c.key);  // paired, never connected
  auto paired = dial(c.key);
  ASSERT_FALSE(paired.ok());
  EXPECT_EQ(paired.error().message(), c.key.fingerprint() + " is not connected");
  Computer d{"delta"};
  auto stranger = dial(d.key);
  ASSERT_FALSE(stranger.ok());
  EXPECT_EQ(stranger.error().message(), d.key.fingerprint() + " is not paired with this computer");
}

TEST_P(DialFiles, ALinkShuttingDownDialsNothing) {
  a.link->shutdown();
  auto r = dial(b.key);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "the link is shutting down");
}

TEST_P(DialFiles, AFilesConnectionNobodyClosesIsClosedWithZeroWhenLetGo) {
  auto files = b.link->take_file_connections();
  ASSERT_TRUE(files.has_value());
  std::optional<quic::SendStream> stream;
  {
    auto conn = dial(b.key);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    auto s = run_on(pool, conn->open_uni());
    ASSERT_TRUE(s.ok());
    stream = *s;
  }  // every handle on the connection is let go here
  auto got = run_on(pool, files->async_recv());
  ASSERT_TRUE(got.has_value());
  // The stream taken from it still holds it open.
  const std::vector<std::uint8_t> bytes(100, 7);
  auto written = run_on(pool, stream->write(bytes));
  EXPECT_TRUE(written.ok()) << written.error().message();
  on_pool([&] { stream.reset(); });
  auto why = run_on(pool, got->connection.closed());
  EXPECT_EQ(why.kind, quic::CloseReason::Kind::PeerApplication);
  EXPECT_EQ(why.code, 0u);
}

// The dial at the transport level: what fails after the address is known.
class DialFilesAt : public ::testing::TestWithParam<const char*> {
 protected:
  Loop loop;
  Side a = Side::make();
  Side b = Side::make();
  std::shared_ptr<quic::Endpoint> ea = open_endpoint(loop, asio::ip::make_address(GetParam()));

  FilesDial how() { return FilesDial{ea, a.ctx(), quic::files_transport(15s), "bravo"}; }
  ~DialFilesAt() override {
    loop.call([&] { ea->close(0); });
  }
};

TEST_P(DialFilesAt, ASilentAddressDidNotAnswerInTime) {
  // A socket that takes the datagrams and never answers.
  asio::io_context io;
  asio::ip::udp::socket quiet(io, {asio::ip::make_address(GetParam()), 0});
  kr_core::id::SeatId seat{b.key()};
  auto r = loop.run(dial_files_at(how(), seat, quiet.local_endpoint()), 30s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "bravo did not answer a files connection in time");
}

TEST_P(DialFilesAt, AnotherComputerAtTheAddressFailsTheHandshake) {
  auto eb = open_endpoint(loop, asio::ip::make_address(GetParam()));
  b.gate->pair(a.key());
  auto scfg = quic::server_config(b.ctx(), quic::link_transport(15s));
  ASSERT_TRUE(scfg.ok());
  asio::co_spawn(loop.ex(), accept_one(eb, *scfg), asio::detached);
  Side other = Side::make();  // the seat expected is not the one that answers
  auto r = loop.run(dial_files_at(how(), kr_core::id::SeatId{other.key()}, eb->local_endpoint()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("the files connection to bravo failed: ", 0), 0u)
      << r.error().message();
  loop.call([&] { eb->close(0); });
}

TEST(DialFilesAtAddress, AnAddressAnIPv4EndpointCannotReachCannotBeDialed) {
  Loop loop;
  Side a = Side::make();
  Side b = Side::make();
  auto ea = open_endpoint(loop, asio::ip::make_address("127.0.0.1"));
  asio::ip::udp::endpoint there(asio::ip::make_address("::1"), 9);
  FilesDial how{ea, a.ctx(), quic::files_transport(15s), "bravo"};
  auto r = loop.run(dial_files_at(how, kr_core::id::SeatId{b.key()}, there));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind(quic::endpoint_text(there) + " cannot be dialed: ", 0), 0u)
      << r.error().message();
  loop.call([&] { ea->close(0); });
}

INSTANTIATE_TEST_SUITE_P(Families, DialFiles, ::testing::Values("127.0.0.1", "::1"));
INSTANTIATE_TEST_SUITE_P(Families, DialFilesAt, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::net
