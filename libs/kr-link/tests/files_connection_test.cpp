#include <gtest/gtest.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kr_link/quic/accept.hpp"
#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Runs `f` on the loop that serves `c` and waits for its result.
template <class F>
auto on(const Connection& c, F&& f) {
  return kr_test::call_on(c.executor(), std::forward<F>(f));
}

// Where the endpoints listen, and whether each serves its files connections on a loop of its
// own (as korvaned does), the tests' tasks then reaching them from elsewhere.
struct FilesCase {
  const char* address;
  bool apart;
};

void PrintTo(const FilesCase& c, std::ostream* os) {
  *os << c.address << (c.apart ? ", served apart" : "");
}

std::string case_name(const ::testing::TestParamInfo<FilesCase>& info) {
  std::string family = std::string(info.param.address) == "::1" ? "Ipv6" : "Ipv4";
  return family + (info.param.apart ? "ServedApart" : "");
}

// A files connection as the link makes one: `a` dials `b` with the files target and the
// files transport; `b`'s accept loop and incoming handler take it with the link's base server
// settings and hand it over through the files route.
class FilesConnected : public ::testing::TestWithParam<FilesCase> {
 protected:
  Loop loop;
  // The loops post to each other until they stop; what is left in them goes before `loop` does
  // (it may drop the last hold on an endpoint, whose socket is `loop`'s).
  std::optional<Loop> apart_a, apart_b;
  Side a = Side::make();
  Side b = Side::make();
  std::shared_ptr<Endpoint> ea, eb;
  Connection d, l;
  std::mutex handed_mu;
  std::optional<std::promise<Connection>> handed;
  // Streams the listener lets the dialer of a files connection have open at once, when not
  // the files settings' own.
  std::optional<std::uint64_t> files_streams;

  void SetUp() override {
    auto addr = asio::ip::make_address(GetParam().address);
    if (GetParam().apart) {
      apart_a.emplace();
      apart_b.emplace();
    }
    ea = open_endpoint(loop, addr, apart_a ? &*apart_a : nullptr);
    eb = open_endpoint(loop, addr, apart_b ? &*apart_b : nullptr);
    a.gate->pair(b.key());
    b.gate->pair(a.key());
    start_listening(link_transport(15s));
    std::tie(d, l) = dial(DialTarget::files(b.key()), files_transport(15s));
  }
  void TearDown() override {
    loop.call([&] {
      ea->close(0);
      eb->close(0);
    });
    // A files connection closes as its last handle goes: let go of them where they are served.
    if (d.valid()) on(d, [&] { d = Connection(); });
    if (l.valid()) on(l, [&] { l = Connection(); });
  }
  ~FilesConnected() override {
    loop.stop();
    if (apart_a) apart_a->stop();
    if (apart_b) apart_b->stop();
  }

  // The bytes of the next stream `c` accepts, read to its end.
  std::size_t read_next_stream(Connection c) {
    return run_awaitable(
        c.executor(),
        [](Connection c) -> asio::awaitable<std::size_t> {
          auto s = co_await c.accept_uni();
          if (!s) co_return 0;
          std::array<std::uint8_t, 4096> buf{};
          std::size_t all = 0;
          for (;;) {
            auto n = co_await s->read(buf);
            if (!n.ok() || *n == 0) break;
            all += *n;
          }
          co_return all;
        }(c),
        20s);
  }

  void hand(Connection c) {
    std::lock_guard lock(handed_mu);
    if (handed) {
      handed->set_value(c);
      handed.reset();
    }
  }

  // Dials `b` again with the target and settings given; both ends once it is up.
  std::pair<Connection, Connection> dial(DialTarget target, TransportSettings ts) {
    auto got = handed.emplace().get_future();
    auto ccfg = client_config(a.ctx(), std::move(target), ts);
    EXPECT_TRUE(ccfg.ok());
    auto conn = loop.call([&] { return ea->connect(eb->local_endpoint(), *ccfg); });
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE(loop.run(conn->handshake()).ok());
    if (got.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the listener handed nothing over";
      std::abort();
    }
    return {*conn, got.get()};
  }

  void start_listening(TransportSettings base_transport) {
    auto base = server_config(b.ctx(), base_transport);
    ASSERT_TRUE(base.ok());
    if (files_streams) base->files.max_streams_uni = *files_streams;
    IncomingRoutes routes;
    routes.files = [this](Connection c, PublicKey) {
      hand(c);
      return true;
    };
    routes.link = [this](Connection c) -> asio::awaitable<void> {
      hand(c);
      co_return;
    };
    auto gate = std::make_shared<OpenGate>();
    auto ex = loop.ex();
    asio::co_spawn(ex,
                   accept_loop(eb, gate, *base,
                               [ex, gate, routes](Connection c, AdmissionGuard g) {
                                 asio::co_spawn(ex, handle_incoming(c, std::move(g), gate, routes),
                                                asio::detached);
                               }),
                   asio::detached);
  }
};

TEST_P(FilesConnected, FilesConnectionsGetWholeFileWindowsAndTheLinkKeepsItsOwn) {
  struct Row {
    const char* what;
    std::uint64_t stream_window_uni, stream_window_bidi, connection_window, streams_uni,
        streams_bidi;
  };
  auto check = [](const std::optional<PeerLimits>& got, const Row& want) {
    SCOPED_TRACE(want.what);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->stream_window_uni, want.stream_window_uni);
    EXPECT_EQ(got->stream_window_bidi, want.stream_window_bidi);
    EXPECT_EQ(got->connection_window, want.connection_window);
    EXPECT_EQ(got->streams_uni, want.streams_uni);
    EXPECT_EQ(got->streams_bidi, want.streams_bidi);
  };
  constexpr std::uint64_t k16MiB = 16'777'216;
  // What the listener announced to the dialer, and the dialer to the listener.
  check(on(d, [&] { return d.peer_limits(); }),
        {"files: the listener", k16MiB, k16MiB, k16MiB, 100, 1});
  check(on(l, [&] { return l.peer_limits(); }),
        {"files: the dialer", k16MiB, k16MiB, k16MiB, 0, 0});
  auto [ld, ll] = dial(DialTarget::seat(b.key()), link_transport(15s));
  check(on(ld, [&] { return ld.peer_limits(); }),
        {"link: the listener", 262'144, 262'144, 1'048'576, 5, 1});
  check(on(ll, [&] { return ll.peer_limits(); }),
        {"link: the dialer", 262'144, 262'144, 1'048'576, 5, 1});
}

// Writes on a files connection leave together once the writer lets the loop go on, so many
// small files fill whole batches; on a link connection each write leaves at once.
TEST_P(FilesConnected, WritesLeaveAtOnceOnlyOnTheLink) {
  constexpr int kWrites = 10;
  constexpr std::size_t kBytes = 100;
  auto [ld, ll] = dial(DialTarget::seat(b.key()), link_transport(15s));
  struct Row {
    const char* what;
    Connection sender, receiver;
    bool at_once;
  };
  for (const Row& row : {Row{"files", d, l, false}, Row{"link", ld, ll, true}}) {
    SCOPED_TRACE(row.what);
    // Packets sent by the writes before the writer's turn of the loop ended.
    auto during = run_awaitable(
        row.sender.executor(),
        [](Connection c) -> asio::awaitable<std::uint64_t> {
          auto s = c.try_open_uni();
          EXPECT_TRUE(s.ok());
          if (!s.ok()) co_return 0;
          const auto before = c.stats().packets_sent;
          const std::vector<std::uint8_t> piece(kBytes, 0x5A);
          for (int i = 0; i < kWrites; ++i) {
            EXPECT_TRUE((co_await s->write(piece, i + 1 == kWrites)).ok());
          }
          co_return c.stats().packets_sent - before;
        }(row.sender),
        20s);
    // (How many of the link's leave before the turn ends is also ngtcp2's pacing's say.)
    // Served apart, the files' writes leave in a turn of their own loop, which may come while
    // the writer still writes: only the link's are judged then.
    if (row.at_once) {
      EXPECT_GT(during, 0u);
    } else if (!GetParam().apart) {
      EXPECT_EQ(during, 0u);
    }
    // Either way every byte arrives.
    EXPECT_EQ(read_next_stream(row.receiver), kWrites * kBytes);
  }
}

// Served apart, a files connection's packets are written in turns of its own loop alone: with
// that loop held, a large write on the test's loop sends nothing, and once it is let go every
// byte arrives. Served with the rest, the same write sends at once.
TEST_P(FilesConnected, ALargeWriteIsSentFromTheConnectionsOwnLoop) {
  constexpr std::size_t kBytes = 65'536;
  // Tasks that drive a connection are told to run where it is served; a link connection of
  // the same endpoint is always served with the rest.
  auto [ld, ll] = dial(DialTarget::seat(b.key()), link_transport(15s));
  if (apart_a) {
    EXPECT_EQ(d.executor(), apart_a->ex());
    EXPECT_NE(ld.executor(), apart_a->ex());
  } else {
    EXPECT_EQ(d.executor(), ld.executor());
  }
  // The hold must have begun before the write: a turn already queued (an acknowledgement, a
  // timer) would otherwise be free to send the write's data.
  std::promise<void> release, holding;
  if (apart_a) {
    asio::post(apart_a->ex(), [&holding, held = release.get_future()] {
      holding.set_value();
      held.wait();
    });
    holding.get_future().wait();
  }
  auto during = loop.run([](Connection c) -> asio::awaitable<std::uint64_t> {
    auto s = c.try_open_uni();
    EXPECT_TRUE(s.ok());
    if (!s.ok()) co_return 0;
    const auto before = c.stats().packets_sent;
    EXPECT_TRUE((co_await s->write(std::vector<std::uint8_t>(kBytes, 0x5A), true)).ok());
    co_return c.stats().packets_sent - before;
  }(d));
  release.set_value();
  if (GetParam().apart) {
    EXPECT_EQ(during, 0u);
  } else {
    EXPECT_GT(during, 0u);
  }
  EXPECT_EQ(read_next_stream(l), kBytes);
}

// However many streams the listener allows, a files connection opens no new one while what its
// streams wrote and have not had acknowledged fills its send window, so that files waiting to
// go hold about that much memory; room comes back as the listener takes them.
TEST_P(FilesConnected, NoNewStreamWhileTheSendWindowIsFull) {
  constexpr std::size_t kPiece = 1'048'576;
  const std::uint64_t window = files_transport(15s).send_window;
  ASSERT_EQ(window, kFilesReceiveWindow);
  // Twice the window on one stream: the listener's receive window takes the first half without
  // reading it, and the second half waits here unacknowledged.
  const bool wrote = run_awaitable(
      d.executor(),
      [](Connection c, std::uint64_t total) -> asio::awaitable<bool> {
        auto s = c.try_open_uni();
        if (!s.ok()) co_return false;
        const std::vector<std::uint8_t> piece(kPiece, 0x33);
        for (std::uint64_t n = 0; n < total; n += kPiece) {
          if (!(co_await s->write(piece)).ok()) co_return false;
        }
        co_return true;
      }(d, 2 * window),
      60s);
  ASSERT_TRUE(wrote);
  // The listener still allows 99 more streams.
  auto refused = on(d, [&] { return d.try_open_uni(); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, StreamError::Kind::NoStream);
  // The stream stays open: the listener reads what was written.
  const std::uint64_t read = run_awaitable(
      l.executor(),
      [](Connection c, std::uint64_t total) -> asio::awaitable<std::uint64_t> {
        auto s = co_await c.accept_uni();
        if (!s) co_return 0;
        std::vector<std::uint8_t> buf(kPiece);
        std::uint64_t all = 0;
        while (all < total) {
          auto n = co_await s->read(buf);
          if (!n.ok() || *n == 0) break;
          all += *n;
        }
        co_return all;
      }(l, 2 * window),
      60s);
  EXPECT_EQ(read, 2 * window);
  auto opened = run_awaitable(d.executor(), d.open_uni(), 20s);
  EXPECT_TRUE(opened.ok()) << opened.error().message();
}

constexpr std::size_t kFileBytes = 1'048'576;

// A file's bytes: its number in the first four, then a pattern shared by all.
std::vector<std::uint8_t> file_bytes(std::uint32_t n) {
  static const std::vector<std::uint8_t> pattern = [] {
    std::vector<std::uint8_t> p(kFileBytes);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 31) >> 3);
    return p;
  }();
  std::vector<std::uint8_t> out = pattern;
  std::memcpy(out.data(), &n, sizeof n);
  return out;
}

asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Stream credit is the same on either address family: the long run of many files takes one.
class ManyFiles : public FilesConnected {
 protected:
  ManyFiles() { files_streams = 5; }
};

TEST_P(ManyFiles, ToASlowReaderWaitForStreamCreditAndAllArrive) {
  // The receiver allows 5 streams at once and reads one stream at a time, pausing after
  // every 128 KiB; the sender opens one stream per file as soon as the last one is written.
  constexpr std::uint32_t kFiles = 200;
  struct Tally {
    std::uint32_t read_whole = 0;  // files the reader has read to their end
    std::uint32_t waited = 0;      // opens during which the reader went on
    std::vector<std::string> failures;
  };
  auto tally = std::make_shared<Tally>();

  auto send = [](Connection d, std::shared_ptr<Tally> t) -> asio::awaitable<void> {
    for (std::uint32_t n = 0; n < kFiles; ++n) {
      auto before = t->read_whole;
      auto s = co_await d.open_uni();
      if (!s.ok()) {
        t->failures.push_back("open " + std::to_string(n) + ": " + s.error().message());
        co_return;
      }
      if (t->read_whole != before) ++t->waited;
      auto bytes = file_bytes(n);
      auto w = co_await s->write(bytes);
      if (!w.ok()) {
        t->failures.push_back("write " + std::to_string(n) + ": " + w.error().message());
        co_return;
      }
      if (auto f = s->finish(); !f.ok()) {
        t->failures.push_back("finish " + std::to_string(n) + ": " + f.error().message());
        co_return;
      }
    }
  };
  auto receive = [](Connection l, std::shared_ptr<Tally> t) -> asio::awaitable<bool> {
    std::vector<std::uint8_t> buf(131'072);
    for (std::uint32_t n = 0; n < kFiles; ++n) {
      auto s = co_await l.accept_uni();
      if (!s) co_return false;
      std::vector<std::uint8_t> got;
      for (;;) {
        auto r = co_await s->read(buf);
        if (!r.ok()) co_return false;
        if (*r == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
        co_await yield();
        co_await sleep_for(1ms);
      }
      // Streams arrive in the order they were opened.
      if (got != file_bytes(n)) {
        t->failures.push_back("file " + std::to_string(n) + " arrived wrong (" +
                              std::to_string(got.size()) + " bytes)");
        co_return false;
      }
      ++t->read_whole;
    }
    co_return true;
  };

  asio::co_spawn(loop.ex(), send(d, tally), asio::detached);
  bool all = loop.run(receive(l, tally), 300s);
  // The tally is written on the loop's thread: read it there.
  auto result =
      loop.run([](std::shared_ptr<Tally> t) -> asio::awaitable<Tally> { co_return *t; }(tally));
  EXPECT_TRUE(all);
  EXPECT_TRUE(result.failures.empty()) << result.failures.front();
  EXPECT_EQ(result.read_whole, kFiles);
  // The limit held the sender back again and again instead of failing it.
  EXPECT_GT(result.waited, kFiles / 2);
}

// A connection whose other side allows no more streams: five are open and unused.
class NoStreamCredit : public FilesConnected {
 protected:
  NoStreamCredit() { files_streams = 5; }
  std::vector<SendStream> held;
  void take_all_credit() {
    for (int i = 0; i < 5; ++i) {
      auto s = run_awaitable(d.executor(), d.open_uni(), 20s);
      ASSERT_TRUE(s.ok()) << s.error().message();
      held.push_back(*s);
    }
    ASSERT_FALSE(on(d, [&] { return d.try_open_uni().ok(); }));
  }
};

TEST_P(NoStreamCredit, AClosedConnectionWakesAWaitingOpener) {
  // Closed by the other side, and closed here.
  for (bool here : {false, true}) {
    SCOPED_TRACE(here ? "closed here" : "closed there");
    if (here) {
      held.clear();
      TearDown();
      SetUp();
    }
    take_all_credit();
    auto done = std::make_shared<std::optional<StreamError::Kind>>();
    asio::co_spawn(
        loop.ex(),
        [](Connection d,
           std::shared_ptr<std::optional<StreamError::Kind>> done) -> asio::awaitable<void> {
          auto s = co_await d.open_uni();
          *done = s.ok() ? StreamError::Kind::NoStream : s.error().kind;
        }(d, done),
        asio::detached);
    bool waiting = loop.run(
        [](std::shared_ptr<std::optional<StreamError::Kind>> done) -> asio::awaitable<bool> {
          for (int i = 0; i < 50; ++i) co_await yield();
          co_return !done->has_value();
        }(done));
    EXPECT_TRUE(waiting);
    if (here) {
      on(d, [&] { d.close(20); });
    } else {
      on(l, [&] { l.close(21); });
    }
    auto kind = loop.run([](std::shared_ptr<std::optional<StreamError::Kind>> done,
                            Connection d) -> asio::awaitable<StreamError::Kind> {
      (void)co_await d.closed();
      while (!done->has_value()) co_await sleep_for(10ms);
      co_return **done;
    }(done, d));
    EXPECT_EQ(kind, StreamError::Kind::ConnectionGone);
  }
}

TEST_P(NoStreamCredit, ACancelledOpenTakesNothingAndCreditStillReachesTheNext) {
  take_all_credit();
  using namespace asio::experimental::awaitable_operators;
  auto lost = loop.run([](Connection d) -> asio::awaitable<bool> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(50ms);
    auto r =
        co_await (d.open_uni() || t.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    co_return r.index() == 1;
  }(d));
  EXPECT_TRUE(lost);
  // The other side takes one stream and reads it to its end: one more may open.
  auto opened = loop.run(
      [](Connection d, Connection l, std::vector<SendStream>* held) -> asio::awaitable<bool> {
        EXPECT_TRUE(held->front().finish().ok());
        auto r = co_await l.accept_uni();
        if (!r) co_return false;
        std::array<std::uint8_t, 16> buf;
        auto n = co_await r->read(buf);
        if (!n.ok() || *n != 0) co_return false;
        auto s = co_await d.open_uni();
        co_return s.ok();
      }(d, l, &held));
  EXPECT_TRUE(opened);
}

const auto kFilesCases = ::testing::Values(FilesCase{"127.0.0.1", false}, FilesCase{"::1", false},
                                           FilesCase{"127.0.0.1", true});
INSTANTIATE_TEST_SUITE_P(Families, FilesConnected, kFilesCases, case_name);
INSTANTIATE_TEST_SUITE_P(Families, NoStreamCredit, kFilesCases, case_name);
INSTANTIATE_TEST_SUITE_P(Loopback, ManyFiles,
                         ::testing::Values(FilesCase{"127.0.0.1", false},
                                           FilesCase{"127.0.0.1", true}),
                         case_name);

}  // namespace
}  // namespace kr_link::quic
