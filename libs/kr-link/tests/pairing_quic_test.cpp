#include "kr_link/net/pairing/pairing_run.hpp"
#include "net/pairing/pair_stream.hpp"

#include "quic_fixture.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

namespace kr_link::net::pairing {
namespace {

using namespace asio::experimental::awaitable_operators;
using kr_core::Platform;
using kr_core::id::SeatId;
using kr_core::id::SeatName;
using pair::PairError;

// Records what the exchange asked of the link.
class RecordingHost : public PairingHost {
 public:
  void emit(const PairingEvent& event, const asio::ip::udp::endpoint& remote) override {
    std::lock_guard l(mu_);
    events.push_back(event);
    remotes.push_back(remote);
  }
  void announce() override {
    std::lock_guard l(mu_);
    ++announcements;
  }
  void ensure_redial(const SeatId& peer, std::uint64_t delay_ms, bool wake) override {
    std::lock_guard l(mu_);
    redials.push_back(EnsureRedial{peer, delay_ms, wake});
  }
  void log(LogLevel level, const std::string& text) override {
    std::lock_guard l(mu_);
    lines.push_back(Log{level, text});
  }

  std::mutex mu_;
  std::vector<PairingEvent> events;
  std::vector<asio::ip::udp::endpoint> remotes;
  int announcements = 0;
  std::vector<EnsureRedial> redials;
  std::vector<Log> lines;
};

struct Attempt {
  ListenOutcome listen;
  JoinOutcome join;
};

struct PairOverQuic : ::testing::Test {
  testing::Loop loop;
  testing::Side desk = testing::Side::make();
  testing::Side laptop = testing::Side::make();
  const asio::ip::address here = asio::ip::make_address("127.0.0.1");
  std::shared_ptr<Endpoint> desk_ep = testing::open_endpoint(loop, here);
  std::shared_ptr<Endpoint> laptop_ep = testing::open_endpoint(loop, here);
  kr_rt::ManualClock clock{0};
  pair::PairWindow window{clock};
  RecordingHost host;

  PairOverQuic() { desk.gate->set_window(true); }
  // The endpoints close their connections as they go: on the loop that serves them.
  ~PairOverQuic() override {
    loop.call([&] {
      desk_ep.reset();
      laptop_ep.reset();
    });
  }

  SeatId desk_key() const { return SeatId(desk.key()); }
  SeatId laptop_key() const { return SeatId(laptop.key()); }

  asio::awaitable<ListenOutcome> desk_side() {
    auto cfg = server_config(desk.ctx(), link_transport(std::chrono::seconds(15)));
    EXPECT_TRUE(cfg.ok());
    auto in = co_await desk_ep->accept();
    EXPECT_TRUE(in.has_value());
    auto conn = in->accept(*cfg);
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE((co_await conn->handshake()).ok());
    const auto joiner = conn->peer_key();
    EXPECT_TRUE(joiner.has_value());
    ListenExchange::Setup setup{&window,           desk_key(),      SeatName::parse("desk").value(),
                                Platform::Windows, SeatId(*joiner), std::nullopt};
    const ListenOutcome outcome = co_await listen(*conn, std::move(setup), host);
    conn->close(kPairingCloseCode);
    co_return outcome;
  }

  asio::awaitable<JoinOutcome> laptop_side(std::uint32_t typed) {
    auto cfg =
        client_config(laptop.ctx(), DialTarget::pair(), link_transport(std::chrono::seconds(15)));
    EXPECT_TRUE(cfg.ok());
    auto conn = laptop_ep->connect(desk_ep->local_endpoint(), *cfg);
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE((co_await conn->handshake()).ok());
    JoinExchange::Setup setup{
        pair::PairCode{typed}, laptop_key(), SeatName::parse("laptop").value(),
        Platform::Linux,       "desk:47400", std::nullopt,
        std::nullopt};
    co_return co_await join(*conn, std::move(setup));
  }

  Attempt attempt(std::uint32_t typed) {
    auto both = [](PairOverQuic* t, std::uint32_t typed) -> asio::awaitable<Attempt> {
      auto [l, j] = co_await (t->desk_side() && t->laptop_side(typed));
      co_return Attempt{std::move(l), std::move(j)};
    };
    return loop.run(both(this, typed));
  }
};

TEST_F(PairOverQuic, RightCodePairsAndBothSidesShowTheSameCheckCode) {
  window.open(pair::PairCode{90'210});
  const Attempt a = attempt(90'210);
  EXPECT_EQ(a.listen.kind, ListenOutcome::Kind::Paired);
  ASSERT_TRUE(a.join.ok()) << a.join.error().to_string();
  EXPECT_EQ(a.join->peer, desk_key());
  EXPECT_EQ(a.join->name.str(), "desk");
  EXPECT_EQ(a.join->platform, Platform::Windows);

  std::lock_guard l(host.mu_);
  ASSERT_EQ(host.events.size(), 2u);
  const auto& paired = std::get<PairedEvent>(host.events[0]).peer;
  EXPECT_EQ(paired.peer, laptop_key());
  EXPECT_EQ(paired.name.str(), "laptop");
  EXPECT_EQ(paired.platform, Platform::Linux);
  EXPECT_EQ(paired.check, a.join->check);
  EXPECT_TRUE(std::holds_alternative<PairWindowClosedEvent>(host.events[1]));
  EXPECT_EQ(host.remotes[0], laptop_ep->local_endpoint());
  EXPECT_EQ(host.announcements, 1);
  EXPECT_EQ(host.redials, (std::vector<EnsureRedial>{{laptop_key(), 2'000, false}}));
  EXPECT_FALSE(window.is_open());
}

TEST_F(PairOverQuic, ThreeWrongCodesCloseTheWindow) {
  window.open(pair::PairCode{123'456});
  const std::vector<PairError> expected = {PairError::WrongCode{}, PairError::WrongCode{},
                                           PairError::Burned{}};
  for (const auto& want : expected) {
    const Attempt a = attempt(654'321);
    ASSERT_FALSE(a.join.ok());
    EXPECT_EQ(a.join.error(), want);
    EXPECT_EQ(a.listen.error, PairError(PairError::WrongCode{}));
  }
  EXPECT_FALSE(window.is_open());
  std::lock_guard l(host.mu_);
  ASSERT_EQ(host.events.size(), 4u);
  EXPECT_EQ(std::get<PairFailedEvent>(host.events[0]).notice.code, "pair_wrong_code_here");
  EXPECT_EQ(std::get<PairFailedEvent>(host.events[1]).notice.code, "pair_wrong_code_here");
  EXPECT_EQ(std::get<PairFailedEvent>(host.events[2]).notice.code, "pair_burned_here");
  EXPECT_TRUE(std::holds_alternative<PairWindowClosedEvent>(host.events[3]));
}

TEST_F(PairOverQuic, BothEndsExportTheSameSecretOnlyOnTheirConnection) {
  auto run = [](PairOverQuic* t) -> asio::awaitable<std::vector<std::optional<Secret>>> {
    auto scfg = server_config(t->desk.ctx(), link_transport(std::chrono::seconds(15)));
    auto ccfg = client_config(t->laptop.ctx(), DialTarget::pair(),
                              link_transport(std::chrono::seconds(15)));
    std::vector<std::optional<Secret>> out;
    for (int i = 0; i < 2; ++i) {
      auto dialer = t->laptop_ep->connect(t->desk_ep->local_endpoint(), *ccfg);
      auto in = co_await t->desk_ep->accept();
      auto listener = in->accept(*scfg);
      (void)co_await listener->handshake();
      (void)co_await dialer->handshake();
      out.push_back(exported_secret(*dialer));
      out.push_back(exported_secret(*listener));
      dialer->close(kPairingCloseCode);
    }
    co_return out;
  };
  const auto secrets = loop.run(run(this));
  ASSERT_EQ(secrets.size(), 4u);
  for (const auto& s : secrets) ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*secrets[0], *secrets[1]);
  EXPECT_EQ(*secrets[2], *secrets[3]);
  EXPECT_NE(*secrets[0], *secrets[2]);
}

TEST_F(PairOverQuic, ListenerEndsWhenAFrameDoesNotArriveInTime) {
  window.open(pair::PairCode{1});
  auto silent_joiner = [](PairOverQuic* t) -> asio::awaitable<void> {
    auto cfg = client_config(t->laptop.ctx(), DialTarget::pair(),
                             link_transport(std::chrono::seconds(15)));
    auto conn = t->laptop_ep->connect(t->desk_ep->local_endpoint(), *cfg);
    (void)co_await conn->handshake();
    auto s = conn->open_bi();
    const std::uint8_t partial[] = {0x10, 0x08};  // a frame of 16 bytes, two of them sent
    (void)co_await s->send.write(partial);
    (void)co_await conn->closed();
  };
  auto listener = [](PairOverQuic* t) -> asio::awaitable<ListenOutcome> {
    auto cfg = server_config(t->desk.ctx(), link_transport(std::chrono::seconds(15)));
    auto in = co_await t->desk_ep->accept();
    auto conn = in->accept(*cfg);
    (void)co_await conn->handshake();
    ListenExchange::Setup setup{&t->window,        t->desk_key(),   SeatName::parse("desk").value(),
                                Platform::Windows, t->laptop_key(), std::nullopt};
    PairingLimits limits;
    limits.read = std::chrono::milliseconds(200);
    co_return co_await listen(*conn, std::move(setup), t->host, limits);
  };
  auto both = [&](PairOverQuic* t) -> asio::awaitable<ListenOutcome> {
    co_return co_await (listener(t) && silent_joiner(t));
  };
  const ListenOutcome outcome = loop.run(both(this));
  EXPECT_EQ(outcome.kind, ListenOutcome::Kind::Ended);
  EXPECT_FALSE(outcome.log());
  EXPECT_TRUE(window.open_for_pairing());
}

}  // namespace
}  // namespace kr_link::net::pairing
