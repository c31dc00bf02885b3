#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "kr_core/msg/envelope.hpp"
#include "link_fixture.hpp"
#include "net/session/frame_reader.hpp"
#include "net/session/session.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;
using kr_core::msg::ControlMessage;

class LinkClose : public ::testing::TestWithParam<const char*> {
 protected:
  asio::thread_pool pool{2};
  asio::ip::address at = asio::ip::make_address(GetParam());
  Computer a{"alpha"};
  Computer b{"bravo"};
  SessionLimits limits{300ms, 300ms};

  void connect() { connect_pair(pool.get_executor(), at, a, b, limits); }
  ~LinkClose() override {
    if (a.link) a.link->shutdown();
    if (b.link) b.link->shutdown();
    pool.join();
  }

  // A computer that speaks QUIC with its own key but plays the session by hand.
  struct Rogue {
    Side side = Side::make();
    std::shared_ptr<Endpoint> endpoint;
    asio::any_io_executor ex;
    SeatId key() const { return SeatId(side.key()); }
    // The endpoint closes its connections as it goes: on the pool that serves them.
    ~Rogue() {
      if (endpoint) kr_test::call_on(ex, [this] { endpoint.reset(); });
    }
  };
  Rogue rogue(bool paired_at_b) {
    Rogue r;
    EndpointOptions o;
    o.bind = at;
    auto ep = Endpoint::open(pool.get_executor(), o);
    EXPECT_TRUE(ep.ok());
    r.endpoint = *ep;
    r.ex = pool.get_executor();
    r.side.gate->pair(b.key.bytes());
    if (paired_at_b) b.roster->pair(r.key());
    return r;
  }
  kr_core::Result<Connection, DialError> dial(Rogue& r, DialTarget target) {
    DialRequest req;
    req.endpoint = r.endpoint;
    req.tls = r.side.ctx();
    req.target = std::move(target);
    req.transport = link_transport(15s);
    req.addresses = {b.addr()};
    return run_on(pool, dial_once(std::move(req)));
  }
  static void write_stream(asio::thread_pool& pool, Connection& c,
                           std::vector<std::uint8_t> bytes) {
    auto s = kr_test::call_on(pool.get_executor(), [&] { return c.try_open_uni(); });
    ASSERT_TRUE(s.ok());
    auto w = run_on(pool, [](SendStream s, std::vector<std::uint8_t> b) -> asio::awaitable<bool> {
      co_return (co_await s.write(b)).ok();
    }(*s, std::move(bytes)));
    EXPECT_TRUE(w);
  }
  static std::vector<std::uint8_t> control_stream_with(const kr_core::msg::Hello& h) {
    auto [kind, body] = ControlMessage(h).encode();
    auto frame = kr_core::msg::Envelope::encode_framed(kind, body);
    std::vector<std::uint8_t> out{0};
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
  }
  CloseReason closed(asio::thread_pool& p, Connection c) {
    return run_on(
        p, [](Connection c) -> asio::awaitable<CloseReason> { co_return co_await c.closed(); }(c));
  }
  static kr_core::msg::Hello hello(std::uint32_t lo, std::uint32_t hi) {
    kr_core::msg::Hello h;
    h.proto_min = lo;
    h.proto_max = hi;
    h.seat_name = "Rogue Box";
    h.app_version = "9.9.9";
    return h;
  }
};

// The computer's redial task takes its last end as soon as it sees the connection gone, so a
// test may find it taken already; when it is still there, it must be the expected one.
void expect_end_or_taken(std::optional<LastEnd> seen, std::optional<LastEnd> want) {
  if (seen) {
    EXPECT_EQ(seen, want);
  }
}

// What each side's engine hears when one side ends the connection, and what the other computer
// reads from the close code.
TEST_P(LinkClose, EachCloseHereCarriesItsCodeAndBothDownReasons) {
  struct Case {
    const char* what;
    std::function<void(QuicLink&, const SeatId&)> act;
    const char* here;
    const char* there;
    std::optional<LastEnd> there_end;
  };
  const Case cases[] = {
      {"forget", [](QuicLink& l, const SeatId& p) { l.forget(p); }, "disconnected here",
       "it no longer pairs with this computer", LastEnd::Closed},
      {"sleep", [](QuicLink& l, const SeatId&) { l.sleep(); }, "this computer is going to sleep",
       "it is going to sleep, and dials again when it wakes", LastEnd::Asleep},
      {"shutdown", [](QuicLink& l, const SeatId&) { l.shutdown(); },
       "this computer's link is shutting down",
       "it closed its link: it is shutting down or restarting", LastEnd::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a.seen.clear();
    b.seen.clear();
    connect();
    c.act(*a.link, b.key);
    auto here = a.next<event::Down>();
    auto there = b.next<event::Down>();
    ASSERT_TRUE(here && there);
    EXPECT_EQ(here->reason, c.here);
    EXPECT_FALSE(here->replaced);
    EXPECT_EQ(there->reason, c.there);
    expect_end_or_taken(b.link->shared()->table.last_end(a.key), c.there_end);
    a.link->shutdown();
    b.link->shutdown();
  }
}

TEST_P(LinkClose, ASecondForgetSaysNothing) {
  connect();
  a.link->forget(b.key);
  a.link->forget(b.key);
  a.link->shutdown();
  std::size_t downs = 0;
  for (;;) {
    auto r = a.events->recv_for(2s);
    if (!r) break;
    downs += std::holds_alternative<event::Down>(*r);
  }
  EXPECT_EQ(downs, 1u);
}

TEST_P(LinkClose, SleepMarksEveryConnectionAsleepAndWakeDialsAgain) {
  connect();
  a.link->sleep();
  ASSERT_TRUE(a.next<event::Down>());
  expect_end_or_taken(a.link->shared()->table.last_end(b.key), LastEnd::Asleep);
  // Both sides' redial tasks pause at least 16 s after a sleep; a wake-up dials at once, so
  // the connection is back long before that pause could have run out, even on a loaded machine.
  a.link->wake();
  auto up = a.next<event::Up>(2s);
  ASSERT_TRUE(up) << "no connection within 2 s of the wake-up";
  EXPECT_EQ(up->peer, b.key);
}

TEST_P(LinkClose, RefusalsCarryTheirCodes) {
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(pool.get_executor(), at, limits));

  // A key the roster does not know: TLS alert 48 (0x130).
  auto stranger = rogue(false);
  auto r = dial(stranger, DialTarget::seat(b.key.bytes()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, DialError::Kind::UnknownKey);

  // Pairing while no window is open: TLS alert 49 (0x131).
  r = dial(stranger, DialTarget::pair());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, DialError::Kind::NoPairingWindow);
}

TEST_P(LinkClose, HelloOfAnotherVersionIsRefusedWithCode4) {
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(pool.get_executor(), at, limits));
  auto r = rogue(true);
  auto conn = dial(r, DialTarget::seat(b.key.bytes()));
  ASSERT_TRUE(conn.ok());
  write_stream(pool, *conn, control_stream_with(hello(2, 5)));
  auto why = closed(pool, *conn);
  EXPECT_EQ(why.kind, CloseReason::Kind::PeerApplication);
  EXPECT_EQ(why.code, 4u);
  auto notice = b.next<event::Notice>();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->notice.code, "link_version");
  EXPECT_EQ(notice->notice.text,
            "rogue-box (" + r.key().fingerprint() +
                ") speaks korvane protocol 2 to 5 and this computer speaks 1: install the same "
                "korvane version on both");
  for (auto& e : b.seen) EXPECT_FALSE(std::holds_alternative<event::Up>(e));
}

TEST_P(LinkClose, NoHelloInTimeIsClosedWithCode6) {
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(pool.get_executor(), at, limits));
  auto r = rogue(true);
  auto conn = dial(r, DialTarget::seat(b.key.bytes()));
  ASSERT_TRUE(conn.ok());
  auto why = closed(pool, *conn);
  EXPECT_EQ(why.kind, CloseReason::Kind::PeerApplication);
  EXPECT_EQ(why.code, 6u);
}

TEST_P(LinkClose, FirstMessageNotHelloOrABadStreamClassIsClosedWithCode3) {
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(pool.get_executor(), at, limits));
  {
    auto r = rogue(true);
    auto conn = dial(r, DialTarget::seat(b.key.bytes()));
    ASSERT_TRUE(conn.ok());
    auto [kind, body] = ControlMessage(kr_core::msg::Unsupported{22}).encode();
    auto frame = kr_core::msg::Envelope::encode_framed(kind, body);
    std::vector<std::uint8_t> bytes{0};
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    write_stream(pool, *conn, bytes);
    auto why = closed(pool, *conn);
    EXPECT_EQ(why.code, 3u);
  }
  {
    auto r = rogue(true);
    auto conn = dial(r, DialTarget::seat(b.key.bytes()));
    ASSERT_TRUE(conn.ok());
    write_stream(pool, *conn, control_stream_with(hello(1, 1)));
    auto up = b.next<event::Up>();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->hello.seat_name, "rogue-box");
    write_stream(pool, *conn, {9});
    auto why = closed(pool, *conn);
    EXPECT_EQ(why.kind, CloseReason::Kind::PeerApplication);
    EXPECT_EQ(why.code, 3u);
    auto down = b.next<event::Down>();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->peer, r.key());
  }
}

TEST_P(LinkClose, TheOtherSidesCloseCodesReadAsTheirReasons) {
  struct Case {
    std::uint64_t code;
    const char* reason;
    LastEnd end;
  };
  const Case cases[] = {
      {2, "another connection between the two computers took over", LastEnd::Closed},
      {3, "it found this computer breaking the protocol", LastEnd::Closed},
      {4, "it speaks another version of the protocol", LastEnd::Closed},
      {5, "it closed the connection with code 5", LastEnd::Closed},
      {6, "it heard no Hello from this computer in time", LastEnd::Closed},
      {8, "it closed the connection with code 8", LastEnd::Closed},
      {9, "it closed the connection with code 9", LastEnd::Closed},
  };
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(pool.get_executor(), at, limits));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = rogue(true);
    auto conn = dial(r, DialTarget::seat(b.key.bytes()));
    ASSERT_TRUE(conn.ok());
    write_stream(pool, *conn, control_stream_with(hello(1, 1)));
    ASSERT_TRUE(b.next<event::Up>());
    kr_test::call_on(pool.get_executor(), [&] { conn->close(c.code); });
    auto down = b.next<event::Down>();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->reason, c.reason);
    expect_end_or_taken(b.link->shared()->table.last_end(r.key()), c.end);
  }
}

// A computer forgotten while one of its connections waited for its Hello is refused with code 1,
// even when the roster knows it again by then.
TEST_P(LinkClose, AConnectionFromBeforeAForgetIsRefusedWithCode1) {
  limits.hello = 5'000ms;
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(pool.get_executor(), at, limits));
  const auto first_serial = b.link->shared()->table.next_serial();
  auto r = rogue(true);
  auto conn = dial(r, DialTarget::seat(b.key.bytes()));
  ASSERT_TRUE(conn.ok());
  // Forget only once the session took its number.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (b.link->shared()->table.next_serial() == first_serial &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(b.link->shared()->table.next_serial(), first_serial);
  b.link->forget(r.key());
  b.roster->pair(r.key());
  write_stream(pool, *conn, control_stream_with(hello(1, 1)));
  auto why = closed(pool, *conn);
  EXPECT_EQ(why.kind, CloseReason::Kind::PeerApplication);
  EXPECT_EQ(why.code, 1u);
  for (auto& e : b.seen) EXPECT_FALSE(std::holds_alternative<event::Up>(e));

  // A connection that starts after the forget is judged by the roster alone.
  auto again = dial(r, DialTarget::seat(b.key.bytes()));
  ASSERT_TRUE(again.ok());
  write_stream(pool, *again, control_stream_with(hello(1, 1)));
  auto up = b.next<event::Up>();
  ASSERT_TRUE(up);
  EXPECT_EQ(up->peer, r.key());
}

// A control message of a kind this build does not read is answered with Unsupported and the
// connection goes on; a second Hello is ignored.
TEST_P(LinkClose, AnUnknownControlKindIsAnsweredAndTheSessionGoesOn) {
  b.roster->pair(a.key);
  ASSERT_TRUE(b.start(pool.get_executor(), at, limits));
  auto r = rogue(true);
  auto conn = dial(r, DialTarget::seat(b.key.bytes()));
  ASSERT_TRUE(conn.ok());
  auto bytes = control_stream_with(hello(1, 1));
  auto again = control_stream_with(hello(1, 1));
  bytes.insert(bytes.end(), again.begin() + 1, again.end());
  const std::vector<std::uint8_t> body{0x08, 0x01};
  auto unknown = kr_core::msg::Envelope::encode_framed(99, body);
  bytes.insert(bytes.end(), unknown.begin(), unknown.end());
  kr_core::msg::Active active;
  active.epoch = 5;
  auto [kind, abody] = ControlMessage(active).encode();
  auto known = kr_core::msg::Envelope::encode_framed(kind, abody);
  bytes.insert(bytes.end(), known.begin(), known.end());
  write_stream(pool, *conn, bytes);

  auto m = b.take<event::Message>();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, ControlMessage(active));

  // On b's control stream: its Hello, then the answer naming kind 99.
  auto answer = run_on(pool, [](Connection c) -> asio::awaitable<std::optional<ControlMessage>> {
    auto s = co_await c.accept_uni();
    if (!s) co_return std::nullopt;
    std::uint8_t cls = 0xff;
    auto n = co_await s->read(std::span(&cls, 1));
    if (!n || *n != 1 || cls != 0) co_return std::nullopt;
    session::FrameReader reader(std::move(*s), &kr_core::msg::read_control_frame_len);
    for (int i = 0; i < 2; ++i) {
      auto f = co_await reader.next();
      auto* body = std::get_if<std::vector<std::uint8_t>>(&f);
      if (!body) co_return std::nullopt;
      auto msg = ControlMessage::decode(*body);
      if (!msg) co_return std::nullopt;
      if (i == 1) co_return *msg;
    }
    co_return std::nullopt;
  }(*conn));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->as<kr_core::msg::Unsupported>());
  EXPECT_EQ(answer->as<kr_core::msg::Unsupported>()->msg_type, 99u);
  EXPECT_FALSE(kr_test::call_on(pool.get_executor(), [&] { return conn->close_reason(); }));
}

INSTANTIATE_TEST_SUITE_P(Loopback, LinkClose, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::net
