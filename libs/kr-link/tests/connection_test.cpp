#include <gtest/gtest.h>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "kr_link/quic/endpoint.hpp"
#include "quic/endpoint_core.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;

class Loopback : public ::testing::TestWithParam<const char*> {
 protected:
  Loop loop;
  PairedSides p{loop, asio::ip::make_address(GetParam())};

  // Dials b's seat from a and runs b's accept; answers both ends.
  std::pair<Connection, std::optional<Connection>> connect() {
    auto configs = p.configs(link_transport(std::chrono::seconds(15)));
    EXPECT_TRUE(configs.ok());
    auto c = loop.call([&] { return p.ea->connect(p.eb->local_endpoint(), *configs.client); });
    EXPECT_TRUE(c.ok());
    auto server = loop.run(accept_one(p.eb, *configs.server));
    return {*c, server};
  }
};

// The stream's bytes until its clean end, read a few at a time.
asio::awaitable<std::string> read_to_end(RecvStream& r) {
  std::string out;
  std::array<std::uint8_t, 7> buf;
  for (;;) {
    auto n = co_await r.read(buf);
    EXPECT_TRUE(n.ok());
    if (!n.ok() || *n == 0) break;
    out.append(reinterpret_cast<char*>(buf.data()), *n);
  }
  co_return out;
}

TEST_P(Loopback, HandshakeWithRawKeysBothWaysAndOneStream) {
  auto [dialer, listener] = connect();
  ASSERT_TRUE(listener);
  auto up = loop.run(dialer.handshake());
  ASSERT_TRUE(up.ok()) << describe_connection_error(up.error());
  EXPECT_EQ(loop.call([&] { return dialer.peer_key(); }), p.b.key());
  EXPECT_EQ(loop.call([&] { return listener->peer_key(); }), p.a.key());
  EXPECT_EQ(loop.call([&] { return dialer.alpn(); }), AlpnKind::Link);
  EXPECT_EQ(loop.call([&] { return listener->alpn(); }), AlpnKind::Link);
  EXPECT_TRUE(loop.call([&] { return dialer.dialed_here(); }));
  EXPECT_FALSE(loop.call([&] { return listener->dialed_here(); }));

  // Both ends export the same keying material.
  std::array<std::uint8_t, 32> ka{}, kb{};
  ASSERT_TRUE(loop.call([&] { return dialer.export_keying_material("korvane test label", ka); }));
  ASSERT_TRUE(
      loop.call([&] { return listener->export_keying_material("korvane test label", kb); }));
  EXPECT_EQ(ka, kb);

  const std::string text = "a class byte and then some text";
  auto got = loop.run([&]() -> asio::awaitable<std::string> {
    auto s = dialer.try_open_uni(100);
    EXPECT_TRUE(s.ok());
    auto w = co_await s->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    EXPECT_TRUE(w.ok());
    EXPECT_TRUE(s->finish().ok());
    auto r = co_await listener->accept_uni();
    EXPECT_TRUE(r);
    if (!r) co_return std::string();
    co_return co_await read_to_end(*r);
  }());
  EXPECT_EQ(got, text);
}

std::vector<std::uint8_t> bytes_of(std::string_view t) {
  return {t.begin(), t.end()};
}

// A write marked last ends the stream after its bytes: the reader sees them and then the end,
// and the stream takes no more bytes and no second end. An empty last write ends a stream that
// carried nothing.
TEST_P(Loopback, AWriteMarkedLastEndsTheStream) {
  auto [dialer, listener] = connect();
  ASSERT_TRUE(listener);
  ASSERT_TRUE(loop.run(dialer.handshake()).ok());
  for (const std::string text : {"the whole file and its digest", ""}) {
    SCOPED_TRACE(text);
    auto got = loop.run([&]() -> asio::awaitable<std::string> {
      auto s = dialer.try_open_uni(100);
      EXPECT_TRUE(s.ok());
      const auto bytes = bytes_of(text);
      EXPECT_TRUE((co_await s->write(bytes, true)).ok());
      auto again = co_await s->write(bytes_of("more"));
      EXPECT_FALSE(again.ok());
      if (!again.ok()) {
        EXPECT_EQ(again.error().kind, StreamError::Kind::Finished);
      }
      EXPECT_FALSE(s->finish().ok());
      auto r = co_await listener->accept_uni();
      EXPECT_TRUE(r);
      if (!r) co_return std::string();
      co_return co_await read_to_end(*r);
    }());
    EXPECT_EQ(got, text);
  }
}

// A connection held busy on another thread (its lock taken, as while it encrypts a batch) holds
// up neither another connection's datagrams nor the receive loops they share; the packets that
// reached it meanwhile are read once it lets go.
TEST_P(Loopback, AConnectionHeldBusyDelaysNoOtherConnection) {
  auto [d1, l1] = connect();
  auto [d2, l2] = connect();
  ASSERT_TRUE(l1 && l2);
  ASSERT_TRUE(loop.run(d1.handshake()).ok());
  ASSERT_TRUE(loop.run(d2.handshake()).ok());
  const auto ping = bytes_of("ping"), pong = bytes_of("pong"), held = bytes_of("held");
  {
    // The listening end first, so the datagram sent next reaches it while it is held; then the
    // dialing end, which that datagram's acknowledgement would reach.
    detail::ConnLock busy_b(*detail::EndpointAccess::core_of(*l2));
    ASSERT_TRUE(loop.call([&] { return d2.send_datagram(held).ok(); }));
    detail::ConnLock busy_a(*detail::EndpointAccess::core_of(d2));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(loop.call([&] { return d1.send_datagram(ping).ok(); }));
      auto got = loop.run(
          [](Connection l, std::vector<std::uint8_t> pong)
              -> asio::awaitable<std::optional<std::vector<std::uint8_t>>> {
            auto in = co_await l.recv_datagram();
            EXPECT_TRUE(l.send_datagram(pong).ok());
            co_return in;
          }(*l1, pong),
          std::chrono::seconds(10));
      EXPECT_EQ(got, ping);
      EXPECT_EQ(loop.run(d1.recv_datagram(), std::chrono::seconds(10)), pong);
    }
  }
  EXPECT_EQ(loop.run(l2->recv_datagram(), std::chrono::seconds(10)), held);
  ASSERT_TRUE(loop.call([&] { return l2->send_datagram(pong).ok(); }));
  EXPECT_EQ(loop.run(d2.recv_datagram(), std::chrono::seconds(10)), pong);
}

// The answering side: each message read is answered at once, on a datagram or on a stream of
// its own, until `rounds` were answered.
asio::awaitable<bool> answer_each(Connection c, bool streams, int rounds) {
  const auto answer = bytes_of("pong");
  if (!streams) {
    for (int i = 0; i < rounds; ++i) {
      if (!co_await c.recv_datagram() || !c.send_datagram(answer).ok()) co_return false;
    }
    co_return true;
  }
  auto in = co_await c.accept_uni();
  auto out = c.try_open_uni();
  if (!in || !out.ok()) co_return false;
  std::array<std::uint8_t, 4> buf;
  for (int i = 0; i < rounds; ++i) {
    auto n = co_await in->read(buf, buf.size());
    if (!n.ok() || *n != buf.size() || !(co_await out->write(answer)).ok()) co_return false;
  }
  co_return true;
}

constexpr int kWarmRounds = 20, kCountedRounds = 200;

// The asking side: sends a message each time the last one's answer came, kWarmRounds then
// kCountedRounds times; the packets both ends sent during the counted ones.
asio::awaitable<std::optional<std::uint64_t>> ask_each(Connection c, Connection other,
                                                       bool streams) {
  const auto message = bytes_of("ping");
  std::optional<SendStream> out;
  std::optional<RecvStream> in;
  if (streams) {
    auto opened = c.try_open_uni();
    if (!opened.ok()) co_return std::nullopt;
    out = *opened;
  }
  std::array<std::uint8_t, 4> buf;
  std::uint64_t before = 0;
  for (int i = 0; i < kWarmRounds + kCountedRounds; ++i) {
    // The first rounds settle what the handshake left to acknowledge.
    if (i == kWarmRounds) before = c.stats().packets_sent + other.stats().packets_sent;
    if (!streams) {
      if (!c.send_datagram(message).ok() || !co_await c.recv_datagram()) co_return std::nullopt;
      continue;
    }
    if (!(co_await out->write(message)).ok()) co_return std::nullopt;
    if (!in) in = co_await c.accept_uni();
    if (!in) co_return std::nullopt;
    auto n = co_await in->read(buf, buf.size());
    if (!n.ok() || *n != buf.size()) co_return std::nullopt;
  }
  co_return c.stats().packets_sent + other.stats().packets_sent - before;
}

// A message answered as soon as it is read: the answer carries the message's acknowledgement,
// so each side sends one packet per message. Sending the acknowledgement alone first makes two,
// and makes the other side acknowledge the next answer alone as well.
TEST_P(Loopback, AnAnswerCarriesTheAcknowledgementOfTheMessage) {
  for (const bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "on streams" : "in datagrams");
    auto [dialer, listener] = connect();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(loop.run(dialer.handshake()).ok());
    auto answered = std::make_shared<std::promise<bool>>();
    auto done = answered->get_future();
    asio::co_spawn(
        loop.ex(),
        [](Connection c, bool streams,
           std::shared_ptr<std::promise<bool>> answered) -> asio::awaitable<void> {
          answered->set_value(co_await answer_each(c, streams, kWarmRounds + kCountedRounds));
        }(*listener, streams, answered),
        asio::detached);
    auto sent = loop.run(ask_each(dialer, *listener, streams));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(done.get());
    ASSERT_TRUE(sent);
    // One packet each way per round makes two; a lone acknowledgement before every answer makes
    // four.
    EXPECT_LT(static_cast<double>(*sent) / kCountedRounds, 3.0)
        << *sent << " packets in " << kCountedRounds << " rounds";
  }
}

struct WakeCount {
  std::mutex mu;
  std::condition_variable cv;
  int handshakes_failed = 0;
  int ends_seen = 0;
};

asio::awaitable<void> wait_handshake(Connection conn, std::shared_ptr<WakeCount> woke) {
  auto up = co_await conn.handshake();
  std::lock_guard l(woke->mu);
  if (!up.ok()) ++woke->handshakes_failed;
  woke->cv.notify_all();
}

asio::awaitable<void> wait_end(Connection conn, std::shared_ptr<WakeCount> woke) {
  auto why = co_await conn.closed();
  std::lock_guard l(woke->mu);
  if (why.kind == CloseReason::Kind::ClosedHere && why.code == 7) ++woke->ends_seen;
  woke->cv.notify_all();
}

// Several tasks wait on one connection's handshake and end at once (a link's health check and
// its session both wait for the end): every one of them wakes, none is dropped for another.
TEST_P(Loopback, EveryWaiterOfTheHandshakeAndTheEndWakes) {
  // Nobody accepts on b, so the dialer stays in its handshake until it is closed here.
  auto ccfg = client_config(p.a.ctx(), DialTarget::seat(p.b.key()),
                            link_transport(std::chrono::seconds(15)));
  ASSERT_TRUE(ccfg.ok());
  auto c = loop.call([&] { return p.ea->connect(p.eb->local_endpoint(), *ccfg); });
  ASSERT_TRUE(c.ok());
  Connection conn = *c;

  constexpr int kWaiters = 3;
  auto shared = std::make_shared<WakeCount>();
  auto& woke = *shared;
  for (int i = 0; i < kWaiters; ++i) {
    asio::co_spawn(loop.ex(), wait_handshake(conn, shared), asio::detached);
    asio::co_spawn(loop.ex(), wait_end(conn, shared), asio::detached);
  }
  // The loop runs its tasks in order: once this step ran, every waiter above is parked.
  loop.run([]() -> asio::awaitable<bool> {
    co_await sleep_for(std::chrono::milliseconds(50));
    co_return true;
  }());
  {
    std::lock_guard l(woke.mu);
    ASSERT_EQ(woke.handshakes_failed, 0);
    ASSERT_EQ(woke.ends_seen, 0);
  }
  loop.call([&] { conn.close(7); });

  std::unique_lock l(woke.mu);
  EXPECT_TRUE(woke.cv.wait_for(
      l, std::chrono::seconds(20),
      [&] { return woke.handshakes_failed == kWaiters && woke.ends_seen == kWaiters; }))
      << woke.handshakes_failed << " of " << kWaiters << " handshake waiters and " << woke.ends_seen
      << " of " << kWaiters << " end waiters woke";
  l.unlock();
  // A wait that starts after the end completes at once.
  auto late = loop.run(conn.closed());
  EXPECT_EQ(late.code, 7u);
}

// Reads the stream on `other`'s thread, each read raced against a short timer so that many of
// them are cancelled while the endpoint's thread delivers bytes; answers the bytes read.
asio::awaitable<std::size_t> read_racing_timers(RecvStream r) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  std::size_t got = 0;
  std::array<std::uint8_t, 512> buf;
  for (;;) {
    asio::steady_timer t(ex);
    t.expires_after(std::chrono::microseconds(200));
    auto read = r.read(buf);
    auto tick = t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto both = std::move(read) || std::move(tick);
    auto first = co_await std::move(both);
    if (first.index() == 1) continue;
    auto n = std::get<0>(std::move(first));
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  co_return got;
}

// The waits of a connection are awaited on another executor than the endpoint's: each
// completes on the waiter's executor, and a cancelled one leaves nothing behind (run under the
// thread sanitizer too).
TEST_P(Loopback, WaitsAwaitedOnAnotherExecutorRaceTimersSafely) {
  auto [dialer, listener] = connect();
  ASSERT_TRUE(listener);
  ASSERT_TRUE(loop.run(dialer.handshake()).ok());
  auto s = loop.call([&] { return dialer.try_open_uni(); });
  ASSERT_TRUE(s.ok());
  SendStream send = *s;
  const std::vector<std::uint8_t> chunk(1000, 0x5a);
  ASSERT_TRUE(
      loop.run([](SendStream send, std::vector<std::uint8_t> chunk) -> asio::awaitable<bool> {
        co_return (co_await send.write(chunk)).ok();
      }(send, chunk)));
  auto r = loop.run(listener->accept_uni());
  ASSERT_TRUE(r);

  Loop other;
  std::promise<std::size_t> read_done;
  auto read_result = read_done.get_future();
  asio::co_spawn(other.ex(), read_racing_timers(*r),
                 [&read_done](std::exception_ptr e, std::size_t n) {
                   EXPECT_FALSE(e);
                   read_done.set_value(n);
                 });
  constexpr int kChunks = 200;
  EXPECT_TRUE(
      loop.run([](SendStream send, std::vector<std::uint8_t> chunk) -> asio::awaitable<bool> {
        auto ex = co_await asio::this_coro::executor;
        for (int i = 1; i < kChunks; ++i) {
          auto w = co_await send.write(chunk);
          EXPECT_TRUE(w.ok());
          asio::steady_timer t(ex);
          t.expires_after(std::chrono::microseconds(100));
          co_await t.async_wait(asio::use_awaitable);
        }
        co_return send.finish().ok();
      }(send, chunk)));
  ASSERT_EQ(read_result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(read_result.get(), kChunks * chunk.size());

  // The end, raced against timers on the other executor, while the endpoint's thread closes.
  auto ended = run_awaitable(
      other.ex(),
      [](Connection c,
         asio::any_io_executor conn_ex) -> asio::awaitable<std::optional<CloseReason>> {
        using namespace asio::experimental::awaitable_operators;
        auto ex = co_await asio::this_coro::executor;
        for (int i = 0; i < 100'000; ++i) {
          asio::steady_timer t(ex);
          t.expires_after(std::chrono::microseconds(100));
          auto end = c.closed();
          auto tick = t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
          auto both = std::move(end) || std::move(tick);
          auto first = co_await std::move(both);
          if (first.index() == 0) co_return std::get<0>(std::move(first));
          if (i == 20) asio::post(conn_ex, [c]() mutable { c.close(9); });
        }
        co_return std::nullopt;
      }(*listener, loop.ex()),
      std::chrono::seconds(30));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 9u);
}

// Bytes that came in on a stream and were not read yet.
std::size_t unread(const Connection& c, std::int64_t stream) {
  const auto& core = detail::EndpointAccess::core_of(c);
  detail::ConnLock l(*core);
  const auto it = core->recvs.find(stream);
  return it == core->recvs.end() ? 0 : it->second.buf.size() - it->second.pos;
}

// A read that asks for more bytes than are here waits for them rather than waking for the first
// few; the stream's end ends it with fewer; and it never waits for more than half the stream's
// receive window, which the sender may fill and then stop.
TEST_P(Loopback, AReadForManyBytesWaitsForThemOrTheEnd) {
  auto [dialer, listener] = connect();
  ASSERT_TRUE(listener);
  ASSERT_TRUE(loop.run(dialer.handshake()).ok());
  struct Case {
    std::size_t first, then;  // written, and then written once `first` is here
    bool last;                // the last write ends the stream
    std::size_t buffer, at_least;
    std::size_t expected;  // at least this much in the read
  };
  const std::size_t half_window = link_transport(std::chrono::seconds(15)).stream_window / 2;
  const Case cases[] = {
      {1000, 4000, false, 8000, 5000, 5000},
      {300, 0, true, 8000, 5000, 300},
      {half_window + 1000, 0, false, 4 * half_window, 4 * half_window, half_window},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    auto s = loop.call([&] { return dialer.try_open_uni(); });
    ASSERT_TRUE(s.ok());
    auto got =
        loop.run([](Connection listener, SendStream s, Case c) -> asio::awaitable<std::size_t> {
          auto ex = co_await asio::this_coro::executor;
          const std::vector<std::uint8_t> first(c.first, 0x5a), then(c.then, 0xa5);
          EXPECT_TRUE((co_await s.write(first, c.last && c.then == 0)).ok());
          auto r = co_await listener.accept_uni();
          EXPECT_TRUE(r);
          if (!r) co_return 0;
          auto read = std::make_shared<std::optional<std::size_t>>();
          asio::co_spawn(
              ex,
              [](RecvStream r, Case c,
                 std::shared_ptr<std::optional<std::size_t>> read) -> asio::awaitable<void> {
                std::vector<std::uint8_t> buf(c.buffer);
                auto n = co_await r.read(buf, c.at_least);
                EXPECT_TRUE(n.ok());
                *read = n.ok() ? *n : 0;
              }(*r, c, read),
              asio::detached);
          while (!*read && unread(listener, r->id()) < c.first)
            co_await sleep_for(std::chrono::milliseconds(1));
          // A wake-up raised by the bytes that came would run before this.
          co_await asio::post(ex, asio::use_awaitable);
          if (c.then > 0) {
            EXPECT_FALSE(*read) << "woken with " << **read << " bytes";
            EXPECT_TRUE((co_await s.write(then, c.last)).ok());
          }
          while (!*read) co_await sleep_for(std::chrono::milliseconds(1));
          co_return **read;
        }(*listener, *s, c));
    EXPECT_GE(got, c.expected);
    EXPECT_LE(got, c.first + c.then);
    if (!c.last) loop.call([&] { s->reset(0); });
  }
}

constexpr std::size_t kTotal = 8 << 20;

// A reader that waits for a few bytes at a time and takes just those, so that what came after
// them is always left, holds only about the bytes it has not read, not every byte the stream
// carried.
TEST_P(Loopback, AStreamReadInSmallPiecesHoldsOnlyWhatIsUnread) {
  auto [dialer, listener] = connect();
  ASSERT_TRUE(listener);
  ASSERT_TRUE(loop.run(dialer.handshake()).ok());
  auto s = loop.call([&] { return dialer.try_open_uni(); });
  ASSERT_TRUE(s.ok());
  const std::size_t window = link_transport(std::chrono::seconds(15)).stream_window;
  auto held = loop.run(
      [](Connection listener, SendStream s) -> asio::awaitable<std::size_t> {
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](SendStream s) -> asio::awaitable<void> {
              const std::vector<std::uint8_t> chunk(64 << 10, 0x5a);
              for (std::size_t sent = 0; sent < kTotal; sent += chunk.size()) {
                if (!(co_await s.write(chunk)).ok()) co_return;
              }
              (void)s.finish();
            }(s),
            asio::detached);
        auto r = co_await listener.accept_uni();
        EXPECT_TRUE(r);
        if (!r) co_return 0;
        std::array<std::uint8_t, 4000> buf;
        std::size_t got = 0, most = 0;
        for (;;) {
          auto n = co_await r->read(buf, buf.size());
          EXPECT_TRUE(n.ok());
          if (!n.ok() || *n == 0) break;
          got += *n;
          const auto& core = detail::EndpointAccess::core_of(listener);
          detail::ConnLock l(*core);
          if (auto it = core->recvs.find(r->id()); it != core->recvs.end()) {
            most = std::max(most, it->second.buf.capacity());
          }
        }
        EXPECT_EQ(got, kTotal);
        co_return most;
      }(*listener, *s),
      std::chrono::seconds(60));
  EXPECT_LE(held, 4 * window);
}

// The code the files transfer's receiver stops a stream with.
constexpr std::uint64_t kStopCode = 21;

// One of the dialer's send streams as its connection keeps it: closed (or dropped once closed),
// and the bytes written and not yet acknowledged.
struct SendSeen {
  bool closed = false;
  std::uint64_t unacked = 0;
};

SendSeen send_seen(const Connection& c, std::int64_t stream) {
  const auto& core = detail::EndpointAccess::core_of(c);
  detail::ConnLock l(*core);
  const auto it = core->sends.find(stream);
  if (it == core->sends.end() || it->second.closed) return {true, 0};
  return {false, it->second.end - it->second.acked};
}

// Waits on the test's thread until `holds` does, at most 10 s.
template <class F>
bool eventually(F holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void expect_stopped(const kr_core::Status<StreamError>& r) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, StreamError::Kind::Stopped) << r.error().message();
  EXPECT_EQ(r.error().code, kStopCode);
}

// The stop reaches the sender while its write waits for room; the write is told the receiver's
// code once the stream has closed on the sender's side: its writer's loop is held until then.
kr_core::Status<StreamError> stop_while_writing(Connection& dialer, Connection& listener,
                                                Loop& loop, SendStream& s) {
  Loop writer;
  std::promise<kr_core::Status<StreamError>> failed;
  auto result = failed.get_future();
  asio::co_spawn(
      writer.ex(),
      [](SendStream s, std::promise<kr_core::Status<StreamError>>* out) -> asio::awaitable<void> {
        const std::vector<std::uint8_t> chunk(64 << 10, 0x5a);
        for (;;) {
          auto w = co_await s.write(chunk);
          if (!w.ok()) {
            out->set_value(std::move(w));
            co_return;
          }
        }
      }(s, &failed),
      asio::detached);
  // The receiver reads nothing: once the send window is full of what it will not acknowledge,
  // the write waits.
  const auto window = link_transport(std::chrono::seconds(15)).send_window;
  EXPECT_TRUE(eventually(
      [&] { return loop.call([&] { return send_seen(dialer, s.id()); }).unacked >= window; }));
  auto r = loop.run(listener.accept_uni());
  EXPECT_TRUE(r);
  if (!r) {
    // The waiting write ends with the connection.
    loop.call([&] { dialer.close(0); });
    return result.get();
  }
  EXPECT_EQ(r->id(), s.id());
  std::promise<void> release;
  asio::post(writer.ex(), [held = release.get_future().share()] { held.wait(); });
  loop.call([&] { r->stop(kStopCode); });
  EXPECT_TRUE(
      eventually([&] { return loop.call([&] { return send_seen(dialer, s.id()); }).closed; }));
  release.set_value();
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the waiting write never ended";
    std::abort();
  }
  return result.get();
}

// The sender's bytes were all read and acknowledged, the stream not finished, when the receiver
// stops it; the sender goes on once the stream has closed on its side.
void stop_after_all_sent(Connection& dialer, Connection& listener, Loop& loop, SendStream& s) {
  const std::vector<std::uint8_t> bytes(3000, 0xa5);
  ASSERT_TRUE(loop.run(s.write(bytes)).ok());
  auto r = loop.run(listener.accept_uni());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->id(), s.id());
  auto got = loop.run([](RecvStream r, std::size_t want) -> asio::awaitable<std::size_t> {
    std::vector<std::uint8_t> buf(want);
    std::size_t got = 0;
    while (got < want) {
      auto n = co_await r.read(std::span(buf).subspan(got));
      if (!n.ok() || *n == 0) break;
      got += *n;
    }
    co_return got;
  }(*r, bytes.size()));
  ASSERT_EQ(got, bytes.size());
  ASSERT_TRUE(eventually(
      [&] { return loop.call([&] { return send_seen(dialer, s.id()); }).unacked == 0; }));
  loop.call([&] { r->stop(kStopCode); });
  ASSERT_TRUE(
      eventually([&] { return loop.call([&] { return send_seen(dialer, s.id()); }).closed; }));
}

// A stream the receiver stopped tells its sender so with the receiver's code: the write waiting
// for room when the stop came, and every write and finish after it, also once the stream has
// closed on the sender's side (never as finished, never as success).
TEST_P(Loopback, AStoppedStreamTellsItsSenderTheCode) {
  auto [dialer, listener] = connect();
  ASSERT_TRUE(listener);
  ASSERT_TRUE(loop.run(dialer.handshake()).ok());
  enum class Then { Write, WriteLast, Finish };
  struct Case {
    const char* what;
    bool while_writing;  // else once everything sent was acknowledged
    Then then;
  };
  const Case cases[] = {
      {"while_writing_then_write", true, Then::Write},
      {"while_writing_then_finish", true, Then::Finish},
      {"all_sent_then_write", false, Then::Write},
      {"all_sent_then_write_last", false, Then::WriteLast},
      {"all_sent_then_finish", false, Then::Finish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = loop.call([&] { return dialer.try_open_uni(); });
    ASSERT_TRUE(s.ok());
    if (c.while_writing) {
      expect_stopped(stop_while_writing(dialer, *listener, loop, *s));
    } else {
      stop_after_all_sent(dialer, *listener, loop, *s);
    }
    if (HasFatalFailure()) return;
    const auto more = bytes_of("more");
    switch (c.then) {
      case Then::Write:
        expect_stopped(loop.run(s->write(more)));
        break;
      case Then::WriteLast:
        expect_stopped(loop.run(s->write(more, true)));
        break;
      case Then::Finish:
        expect_stopped(loop.call([&] { return s->finish(); }));
        break;
    }
    // And it keeps saying so.
    expect_stopped(loop.call([&] { return s->finish(); }));
    expect_stopped(loop.run(s->write(more)));
  }
  // The connection itself stays up.
  EXPECT_FALSE(loop.call([&] { return dialer.close_reason(); }));
  const auto still = bytes_of("still up");
  ASSERT_TRUE(loop.call([&] { return dialer.send_datagram(still).ok(); }));
  EXPECT_EQ(loop.run(listener->recv_datagram(), std::chrono::seconds(10)), still);
}

// A bidirectional stream stopped one way keeps the other: the side that stopped reading still
// writes its own half to the end, and the side that was stopped is told so with the code once
// the stream has closed, while it still reads what came to it.
TEST_P(Loopback, ABidirectionalStreamStoppedOneWayKeepsTheOtherWay) {
  auto [dialer, listener] = connect();
  ASSERT_TRUE(listener);
  ASSERT_TRUE(loop.run(dialer.handshake()).ok());
  auto bi = loop.call([&] { return dialer.open_bi(); });
  ASSERT_TRUE(bi.ok());
  const auto ask = bytes_of("ask"), answer = bytes_of("the answer");
  ASSERT_TRUE(loop.run(bi->send.write(ask)).ok());
  auto other = loop.run(listener->accept_bi());
  ASSERT_TRUE(other);
  auto got = loop.run([](RecvStream r) -> asio::awaitable<std::size_t> {
    std::array<std::uint8_t, 3> buf;
    auto n = co_await r.read(buf, buf.size());
    co_return n.ok() ? *n : 0;
  }(other->recv));
  ASSERT_EQ(got, ask.size());
  loop.call([&] { other->recv.stop(kStopCode); });
  EXPECT_TRUE(loop.run(other->send.write(answer, true)).ok());
  EXPECT_EQ(loop.run(read_to_end(bi->recv)), "the answer");
  ASSERT_TRUE(eventually(
      [&] { return loop.call([&] { return send_seen(dialer, bi->send.id()); }).closed; }));
  expect_stopped(loop.run(bi->send.write(ask)));
  expect_stopped(loop.call([&] { return bi->send.finish(); }));
}

INSTANTIATE_TEST_SUITE_P(Families, Loopback, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::quic
