#include "kr_link/net/pairing/join_task.hpp"

#include "kr_link/quic/address.hpp"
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

class TestJoinHost : public JoinHost {
 public:
  TestJoinHost(testing::Side side, std::shared_ptr<Endpoint> ep)
      : side_(std::move(side)), ep_(std::move(ep)) {}

  void emit(const PairingEvent& event, const asio::ip::udp::endpoint&) override {
    std::lock_guard l(mu);
    events.push_back(event);
  }
  void announce() override {}
  void ensure_redial(const SeatId& peer, std::uint64_t delay_ms, bool wake) override {
    std::lock_guard l(mu);
    redials.push_back(EnsureRedial{peer, delay_ms, wake});
  }
  void log(LogLevel level, const std::string& text) override {
    std::lock_guard l(mu);
    lines.push_back(Log{level, text});
  }
  bool mdns_on() const override { return mdns; }
  const discovery::FoundServices& found_services() const override { return found; }
  asio::awaitable<kr_core::Result<Connection, PairDialFailure>> dial_pair(
      std::vector<asio::ip::udp::endpoint> addresses) override {
    {
      std::lock_guard l(mu);
      dialed = addresses;
    }
    if (fail_dial) co_return kr_core::Err{*fail_dial};
    auto cfg =
        client_config(side_.ctx(), DialTarget::pair(), link_transport(std::chrono::seconds(15)));
    auto conn = ep_->connect(addresses.front(), *cfg);
    if (!conn.ok())
      co_return kr_core::Err{PairDialFailure{PairDialFailure::Kind::Other, conn.error(), {}}};
    if (!(co_await conn->handshake()).ok()) {
      co_return kr_core::Err{PairDialFailure{PairDialFailure::Kind::NoWindow, {}, {}}};
    }
    co_return std::move(*conn);
  }
  SeatId seat_key() const override { return SeatId(side_.key()); }
  const SeatName& seat_name() const override { return name_; }
  Platform platform() const override { return Platform::Linux; }
  bool shutting_down() const override { return stopping; }
  BlockingCalls& blocking() override { return calls_; }
  std::atomic<bool>& joining() override { return joining_; }

  std::mutex mu;
  std::vector<PairingEvent> events;
  std::vector<EnsureRedial> redials;
  std::vector<Log> lines;
  std::vector<asio::ip::udp::endpoint> dialed;
  discovery::FoundServices found;
  bool mdns = true;
  bool stopping = false;
  std::optional<PairDialFailure> fail_dial;

 private:
  testing::Side side_;
  std::shared_ptr<Endpoint> ep_;
  SeatName name_ = SeatName::parse("laptop").value();
  std::atomic<bool> joining_{false};
  BlockingCalls calls_{std::nullopt};
};

struct NullHost : PairingHost {
  void emit(const PairingEvent&, const asio::ip::udp::endpoint&) override {}
  void announce() override {}
  void ensure_redial(const SeatId&, std::uint64_t, bool) override {}
  void log(LogLevel, const std::string&) override {}
};

struct JoinTaskTest : ::testing::Test {
  testing::Loop loop;
  std::shared_ptr<TaskScope> tasks = TaskScope::make(loop.ex());
  testing::Side desk = testing::Side::make();
  const asio::ip::address here = asio::ip::make_address("127.0.0.1");
  std::shared_ptr<Endpoint> desk_ep = testing::open_endpoint(loop, here);
  std::shared_ptr<TestJoinHost> laptop =
      std::make_shared<TestJoinHost>(testing::Side::make(), testing::open_endpoint(loop, here));
  kr_rt::ManualClock clock{0};
  pair::PairWindow window{clock};
  NullHost desk_host;

  JoinTaskTest() { desk.gate->set_window(true); }
  // The endpoints close their connections as they go: on the loop that serves them.
  ~JoinTaskTest() override {
    loop.call([&] {
      desk_ep.reset();
      laptop.reset();
    });
  }

  asio::awaitable<ListenOutcome> desk_side() {
    auto cfg = server_config(desk.ctx(), link_transport(std::chrono::seconds(15)));
    auto in = co_await desk_ep->accept();
    auto conn = in->accept(*cfg);
    (void)co_await conn->handshake();
    ListenExchange::Setup setup{
        &window,           SeatId(desk.key()),        SeatName::parse("desk").value(),
        Platform::Windows, SeatId(*conn->peer_key()), std::nullopt};
    const ListenOutcome outcome = co_await listen(*conn, std::move(setup), desk_host);
    conn->close(kPairingCloseCode);
    co_return outcome;
  }

  // Runs the joining task to its end against the desk's listening side.
  ListenOutcome pair_with(std::uint32_t typed, std::optional<HostPort> address) {
    laptop->joining().store(true);
    auto both = [](JoinTaskTest* t, std::uint32_t typed,
                   std::optional<HostPort> address) -> asio::awaitable<ListenOutcome> {
      co_return co_await (t->desk_side() &&
                          join_task(t->laptop, pair::PairCode{typed}, std::move(address)));
    };
    return loop.run(both(this, typed, std::move(address)));
  }

  void run_alone(std::optional<HostPort> address) {
    laptop->joining().store(true);
    auto body = [](JoinTaskTest* t, std::optional<HostPort> a) -> asio::awaitable<bool> {
      co_await join_task(t->laptop, pair::PairCode{1}, std::move(a));
      co_return true;
    };
    EXPECT_TRUE(loop.run(body(this, std::move(address))));
  }

  PairError failure() {
    std::lock_guard l(laptop->mu);
    EXPECT_EQ(laptop->events.size(), 1u);
    const auto notice = std::get<PairFailedEvent>(laptop->events.at(0)).notice;
    EXPECT_EQ(laptop->lines.at(0).text, "pairing failed: " + notice.text);
    return PairError::Notice{notice};
  }
};

TEST_F(JoinTaskTest, TypedAddressPairs) {
  window.open(pair::PairCode{271'828});
  const auto addr = HostPort::parse(endpoint_text(desk_ep->local_endpoint()));
  ASSERT_TRUE(addr.ok());
  const ListenOutcome desk_outcome = pair_with(271'828, *addr);
  EXPECT_EQ(desk_outcome.kind, ListenOutcome::Kind::Paired);
  EXPECT_FALSE(laptop->joining().load());
  std::lock_guard l(laptop->mu);
  ASSERT_EQ(laptop->events.size(), 1u);
  const auto& peer = std::get<PairedEvent>(laptop->events[0]).peer;
  EXPECT_EQ(peer.peer, SeatId(desk.key()));
  EXPECT_EQ(peer.name.str(), "desk");
  EXPECT_EQ(laptop->redials, (std::vector<EnsureRedial>{{SeatId(desk.key()), 0, true}}));
  EXPECT_EQ(laptop->lines.at(0).text.rfind("paired with desk (", 0), 0u);
}

TEST_F(JoinTaskTest, TheOneOpenWindowFoundIsDialed) {
  window.open(pair::PairCode{5});
  laptop->found.insert(
      {"korvane-00000000000000aa._korvane._udp.local.", {desk_ep->local_endpoint()}, "desk", true});
  laptop->found.insert({"korvane-00000000000000bb._korvane._udp.local.",
                        {asio::ip::udp::endpoint(here, 9)},
                        std::nullopt,
                        false});
  EXPECT_EQ(pair_with(5, std::nullopt).kind, ListenOutcome::Kind::Paired);
  std::lock_guard l(laptop->mu);
  EXPECT_EQ(laptop->dialed, std::vector<asio::ip::udp::endpoint>{desk_ep->local_endpoint()});
}

TEST_F(JoinTaskTest, FailuresBeforeTheExchange) {
  laptop->mdns = false;
  run_alone(std::nullopt);
  EXPECT_EQ(failure().code(), "pair_not_found");
  EXPECT_FALSE(laptop->joining().load());

  laptop->events.clear();
  laptop->lines.clear();
  laptop->mdns = true;
  for (const char* fullname :
       {"korvane-1._korvane._udp.local.", "korvane-2._korvane._udp.local."}) {
    laptop->found.insert({fullname, {asio::ip::udp::endpoint(here, 9)}, "x", true});
  }
  run_alone(std::nullopt);
  EXPECT_EQ(failure().code(), "pair_many_windows");

  laptop->events.clear();
  laptop->lines.clear();
  run_alone(*HostPort::parse("nowhere.invalid:47400"));
  const auto unresolved = failure();
  EXPECT_EQ(unresolved.code(), "pair_unresolved");
  EXPECT_EQ(unresolved.notice().words,
            (std::vector<std::pair<std::string, std::string>>{{"at", "nowhere.invalid:47400"}}));
}

TEST_F(JoinTaskTest, DialFailuresNameTheTypedAddress) {
  using F = PairDialFailure;
  const LinkNotice vpn{"a VPN swallows it", "link_vpn_warp_silent", {{"vpn", "Cloudflare WARP"}}};
  const std::vector<std::pair<F, PairError>> cases = {
      {F{F::Kind::NothingAnswered, {}, {}}, PairError::Unreachable{"10.9.9.9:47400"}},
      {F{F::Kind::NoWindow, {}, {}}, PairError::NoWindow{"10.9.9.9:47400"}},
      {F{F::Kind::Notice, {}, vpn}, PairError::Notice{vpn}},
      {F{F::Kind::Other, "it is busy and refused the connection", {}},
       PairError::DialFailed{"10.9.9.9:47400", "it is busy and refused the connection"}},
  };
  for (const auto& [dial, want] : cases) {
    laptop->events.clear();
    laptop->lines.clear();
    laptop->fail_dial = dial;
    run_alone(*HostPort::parse(" 10.9.9.9:47400"));
    EXPECT_EQ(failure().notice(), want.notice());
  }
}

TEST_F(JoinTaskTest, WindowSearchWaitsForASecondWindow) {
  struct Case {
    std::size_t found;
    std::uint64_t seconds;
    WindowSearch want;
  };
  const std::vector<Case> cases = {
      {0, 0, WindowSearch::LookAgain}, {0, 4, WindowSearch::LookAgain},
      {0, 5, WindowSearch::NotFound},  {1, 0, WindowSearch::LookAgain},
      {1, 1, WindowSearch::LookAgain}, {1, 2, WindowSearch::DialIt},
      {2, 1, WindowSearch::LookAgain}, {2, 2, WindowSearch::ManyWindows},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_window_search(c.found, c.seconds), c.want) << c.found << " " << c.seconds;
  }
}

TEST_F(JoinTaskTest, JoinPairingRefusesAtOnce) {
  using Kind = JoinRefusal::Kind;
  laptop->joining().store(true);
  // The address is read before the running attempt is looked at.
  const auto bad = join_pairing(laptop, *tasks, pair::PairCode{1}, std::string("desk:0"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), (JoinRefusal{Kind::NotAnAddress, "desk:0"}));
  const auto busy = join_pairing(laptop, *tasks, pair::PairCode{1}, std::nullopt);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().kind, Kind::PairingUnderWay);
  EXPECT_TRUE(laptop->joining().load());

  laptop->stopping = true;
  const auto stopping = join_pairing(laptop, *tasks, pair::PairCode{1}, std::nullopt);
  ASSERT_FALSE(stopping.ok());
  EXPECT_EQ(stopping.error().kind, Kind::ShuttingDown);
}

TEST_F(JoinTaskTest, AddressesAreWrittenAsMessagesNameThem) {
  EXPECT_EQ(endpoint_text({asio::ip::make_address("10.0.0.2"), 47400}), "10.0.0.2:47400");
  EXPECT_EQ(endpoint_text({asio::ip::make_address("fe80::1"), 5}), "[fe80::1]:5");
  EXPECT_EQ(endpoint_text({asio::ip::make_address("::ffff:10.0.0.2"), 7}), "10.0.0.2:7");
}

}  // namespace
}  // namespace kr_link::net::pairing
