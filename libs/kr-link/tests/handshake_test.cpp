#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <string>

#include "kr_link/quic/accept.hpp"
#include "kr_link/quic/dial.hpp"
#include "quic/endpoint_core.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class Handshakes : public ::testing::TestWithParam<const char*> {
 protected:
  Loop loop;
  Side a = Side::make();  // dials
  Side b = Side::make();  // listens
  Side c = Side::make();  // a third computer
  std::shared_ptr<Endpoint> ea, eb;
  std::vector<Connection> accepted;
  std::mutex accepted_mu;

  void SetUp() override {
    auto addr = asio::ip::make_address(GetParam());
    ea = open_endpoint(loop, addr);
    eb = open_endpoint(loop, addr);
    auto base = server_config(b.ctx(), link_transport(15s));
    ASSERT_TRUE(base.ok());
    asio::co_spawn(loop.ex(),
                   accept_loop(eb, std::make_shared<OpenGate>(), *base,
                               [this](Connection conn, AdmissionGuard) {
                                 std::lock_guard l(accepted_mu);
                                 accepted.push_back(conn);
                               }),
                   asio::detached);
  }
  void TearDown() override {
    loop.call([&] {
      ea->close(0);
      eb->close(0);
    });
  }

  kr_core::Status<CloseReason> dial(DialTarget target, ClientConfig* out = nullptr) {
    auto cfg = client_config(a.ctx(), target, link_transport(15s));
    EXPECT_TRUE(cfg.ok());
    if (out) *out = *cfg;
    auto conn = loop.call([&] { return ea->connect(eb->local_endpoint(), *cfg); });
    EXPECT_TRUE(conn.ok());
    return loop.run(conn->handshake());
  }

  Connection last_accepted() {
    std::lock_guard l(accepted_mu);
    EXPECT_FALSE(accepted.empty());
    return accepted.back();
  }
};

TEST_P(Handshakes, RefusalsReachTheDialerAsTheirTlsAlerts) {
  struct Case {
    const char* what;
    bool listener_knows_dialer;
    bool dialer_knows_listener;
    bool window;
    DialTarget::Kind kind;
    CloseReason::Kind seen;
    std::uint64_t code;
  };
  const Case cases[] = {
      {"the listener does not know the dialer's key", false, true, false, DialTarget::Kind::Seat,
       CloseReason::Kind::PeerTransport, 0x130},
      {"the dialer does not know the listener's key", true, false, false,
       DialTarget::Kind::Unconnected, CloseReason::Kind::LocalTransport, 0x130},
      {"pairing while no window is open", false, false, false, DialTarget::Kind::Pair,
       CloseReason::Kind::PeerTransport, 0x131},
      {"a files connection from an unknown key", false, true, false, DialTarget::Kind::Files,
       CloseReason::Kind::PeerTransport, 0x130},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    a = Side::make();
    if (k.listener_knows_dialer) b.gate->pair(a.key());
    if (k.dialer_knows_listener) a.gate->pair(b.key());
    b.gate->set_window(k.window);
    DialTarget t;
    t.kind = k.kind;
    t.expected = b.key();
    auto r = dial(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, k.seen);
    EXPECT_EQ(r.error().code, k.code) << describe_connection_error(r.error());
  }
}

TEST_P(Handshakes, DialingTheWrongComputerKeepsTheKeyItPresented) {
  a.gate->pair(b.key());
  a.gate->pair(c.key());
  b.gate->pair(a.key());
  ClientConfig cfg;
  auto r = dial(DialTarget::seat(c.key()), &cfg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(dial_error_of(r.error()).kind, DialError::Kind::WrongComputer);
  EXPECT_EQ(cfg.presented->get(), b.key());
}

TEST_P(Handshakes, PairingIsTakenFromAnyKeyWhileTheWindowIsOpen) {
  b.gate->set_window(true);
  ClientConfig cfg;
  auto r = dial(DialTarget::pair(), &cfg);
  ASSERT_TRUE(r.ok()) << describe_connection_error(r.error());
  EXPECT_EQ(cfg.presented->get(), b.key());
  EXPECT_EQ(loop.call([&] { return last_accepted().alpn(); }), AlpnKind::Pair);
}

TEST_P(Handshakes, NoOrUnknownProtocolIsRefusedWithAccessDenied) {
  b.gate->pair(a.key());
  a.gate->pair(b.key());
  const std::vector<std::vector<std::string>> offers = {
      {}, {"korvane/other/1"}, {"h3", "korvane/link/2"}};
  for (const auto& offer : offers) {
    SCOPED_TRACE(offer.empty() ? std::string("no protocol") : offer[0]);
    auto cfg = client_config(a.ctx(), DialTarget::seat(b.key()), link_transport(15s));
    ASSERT_TRUE(cfg.ok());
    auto conn = loop.call([&] {
      return detail::EndpointAccess::connect_adjusted(
          *ea, eb->local_endpoint(), *cfg, [&](gnutls_session_t s) {
            std::vector<gnutls_datum_t> d;
            for (auto& o : offer)
              d.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(o.data())),
                           static_cast<unsigned>(o.size())});
            if (!d.empty()) gnutls_alpn_set_protocols(s, d.data(), d.size(), 0);
          });
    });
    ASSERT_TRUE(conn.ok());
    auto r = loop.run(conn->handshake());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CloseReason::Kind::PeerTransport);
    EXPECT_EQ(r.error().code, 0x131u) << describe_connection_error(r.error());
  }
}

TEST_P(Handshakes, OfferingPairAndLinkTogetherIsALinkConnection) {
  b.gate->pair(a.key());
  a.gate->pair(b.key());
  auto cfg = client_config(a.ctx(), DialTarget::seat(b.key()), link_transport(15s));
  ASSERT_TRUE(cfg.ok());
  auto conn = loop.call([&] {
    return detail::EndpointAccess::connect_adjusted(
        *ea, eb->local_endpoint(), *cfg, [&](gnutls_session_t s) {
          std::string p = "korvane/pair/1", l = "korvane/link/1";
          gnutls_datum_t d[] = {{reinterpret_cast<unsigned char*>(p.data()), 14},
                                {reinterpret_cast<unsigned char*>(l.data()), 14}};
          gnutls_alpn_set_protocols(s, d, 2, 0);
        });
  });
  ASSERT_TRUE(conn.ok());
  auto r = loop.run(conn->handshake());
  ASSERT_TRUE(r.ok()) << describe_connection_error(r.error());
  EXPECT_EQ(loop.call([&] { return last_accepted().alpn(); }), AlpnKind::Link);
}

// The accept loop's limits with real counts; admissions stay held until the test lets go.
class CountingGate : public AcceptGate {
 public:
  bool shutting_down() const override { return false; }
  bool admit_handshake(const AdmissionKey& k) override {
    std::lock_guard l(mu_);
    return counts_.admit(k, HandshakeLimits::stranger());
  }
  void release_handshake(const AdmissionKey& k) override {
    std::lock_guard l(mu_);
    counts_.release(k);
  }
  bool admit_pairing(const AdmissionKey&) override { return false; }
  void release_pairing(const AdmissionKey&) override {}
  std::uint64_t total() const {
    std::lock_guard l(mu_);
    return counts_.total();
  }

 private:
  mutable std::mutex mu_;
  HandshakeCounts counts_;
};

TEST_P(Handshakes, TheSeventeenthHandshakeFromOneAddressIsRefusedAsBusy) {
  auto addr = asio::ip::make_address(GetParam());
  auto listener = open_endpoint(loop, addr);
  auto gate = std::make_shared<CountingGate>();
  std::mutex mu;
  std::vector<AdmissionGuard> held;
  auto base = server_config(b.ctx(), link_transport(15s));
  ASSERT_TRUE(base.ok());
  asio::co_spawn(loop.ex(),
                 accept_loop(listener, gate, *base,
                             [&](Connection, AdmissionGuard g) {
                               std::lock_guard l(mu);
                               held.push_back(std::move(g));
                             }),
                 asio::detached);
  b.gate->pair(a.key());
  a.gate->pair(b.key());
  auto dial_one = [&]() -> kr_core::Status<CloseReason> {
    auto cfg = client_config(a.ctx(), DialTarget::seat(b.key()), link_transport(15s));
    auto conn = loop.call([&] { return ea->connect(listener->local_endpoint(), *cfg); });
    EXPECT_TRUE(conn.ok());
    return loop.run(conn->handshake());
  };
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(dial_one().ok()) << i;
  EXPECT_EQ(gate->total(), 16u);

  auto refused = dial_one();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CloseReason::Kind::PeerTransport);
  EXPECT_EQ(refused.error().code, 0x2u);
  EXPECT_EQ(dial_error_of(refused.error()).kind, DialError::Kind::Busy);

  {
    std::lock_guard l(mu);
    held.pop_back();
  }
  EXPECT_TRUE(dial_one().ok());
  {
    std::lock_guard l(mu);
    held.clear();
  }
  EXPECT_EQ(gate->total(), 0u);
  loop.call([&] { listener->close(0); });
}

INSTANTIATE_TEST_SUITE_P(Families, Handshakes, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::quic
