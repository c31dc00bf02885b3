// bench-deps: kr-link kr-core kr-rt kr-test-support
// The link on loopback beside the bare sockets under it, measured in the same run: a datagram's
// round trip (half of it is the one-way latency) and a key record's round trip against a raw UDP
// ping-pong (with the packets both ends sent per round trip), and one stream's throughput against a
// TCP transfer. Compare each link figure with its raw neighbour. The stream moves 200 MiB, as does
// ngtcp2's own example pair (its server and client programs on GnuTLS) in the same run, a yardstick
// for what QUIC on this machine does. Beside them: a key's round trip (median and 99th percentile,
// against raw UDP's) while bulk data fills another stream of the same connection (keys must stay
// ahead of it), and while 200 MiB move on a files connection between the same endpoints and
// sound-sized datagrams flow both ways beside the keys (both ends on one loop, and each on a loop
// of its own as on two computers, where each way is also timed alone); and a files connection's 64
// MiB through a relay that delays by 20 ms, reorders, duplicates and loses 0 % or 1 % of the
// datagrams.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arrivals.hpp"
#include "example_pair.hpp"
#include "kr_link/link_event.hpp"
#include "kr_link/net/connection_entry.hpp"
#include "kr_link/net/session/datagram_task.hpp"
#include "kr_link/net/session/session_streams.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_link/quic/tls_config.hpp"
#include "kr_link/quic/transport_settings.hpp"
#include "kr_test/quic_pair.hpp"
#include "kr_test/udp_relay.hpp"
#include "udp_pair.hpp"

namespace {

using namespace kr_link;
using namespace kr_link::quic;
using namespace kr_link::net;
using kr_bench::Arrivals;

class OpenGate : public HandshakeGate {
 public:
  bool is_paired(const PublicKey&) const override { return true; }
  bool pairing_window_open() const override { return false; }
};

// The echoing end sends every datagram and key straight back; the measuring end counts them.
class BenchGate : public session::EventGate {
 public:
  Connection conn;
  kr_core::id::SeatId peer;
  std::optional<OutSenders> out;
  bool echo = false;
  Arrivals arrivals;

  bool emit_if_current(const kr_core::id::SeatId&, std::uint64_t, LinkEvent e) override {
    if (echo) {
      if (auto* d = std::get_if<event::Datagram>(&e)) {
        (void)session::send_input_datagram(conn, peer, d->datagram);
      } else if (auto* k = std::get_if<event::Key>(&e)) {
        (void)out->keys.try_send(k->record);
      }
      return true;
    }
    arrivals.arrive();
    return true;
  }
};

asio::awaitable<Connection> accept_one(std::shared_ptr<Endpoint> ep, ServerConfig cfg) {
  for (;;) {
    auto in = co_await ep->accept();
    if (in->may_retry()) {
      in->retry();
      continue;
    }
    auto c = in->accept(cfg);
    (void)co_await c->handshake();
    co_return *c;
  }
}

struct LinkPair {
  // One thread runs a loop, and the loop is told so, as korvaned's runtime tells its own: what
  // a handler posts then waits in that thread's queue instead of waking the reactor. The first
  // end's loop runs both ends, or the second end has a loop of its own, as a second computer has.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  std::optional<kr_test::IoThread> far;  // told one thread runs it, as `io` is
  asio::io_context& far_io() { return far ? far->io : io; }
  // With a loop each, each end also serves its files connections on a loop of their own:
  // declared before the endpoints, whose connections post to them to the end.
  std::optional<kr_test::IoThread> apart_a, apart_b;
  // Where each end's files tasks run: with the files connection's own loop when it has one, so
  // that they and the connection's turns never wait for each other's lock.
  asio::io_context& files_io_a() { return apart_a ? apart_a->io : io; }
  asio::io_context& files_io_b() { return apart_b ? apart_b->io : far_io(); }
  std::shared_ptr<Endpoint> ea, eb;
  Connection ca, cb;
  std::shared_ptr<BenchGate> ga = std::make_shared<BenchGate>(), gb = std::make_shared<BenchGate>();
  std::shared_ptr<session::StartSignal> sa = session::StartSignal::make(),
                                        sb = session::StartSignal::make();
  std::optional<kr_rt::OnceReceiver<RecvStream>> control_a, control_b;
  // The session tasks of each end; closed before the loops stop.
  std::shared_ptr<TaskScope> tasks_a, tasks_b;
  TlsContext tls_a, tls_b;

  static std::shared_ptr<const TlsIdentity> identity() {
    Seed seed;
    randombytes_buf(seed.data(), seed.size());
    return *TlsIdentity::load(seed);
  }

  // Runs a task on the first end's loop, or on `loop`, and waits for its value.
  template <class T>
  T run(asio::awaitable<T> a) {
    return run_on(io, std::move(a));
  }
  template <class T>
  T run_on(asio::io_context& loop, asio::awaitable<T> a) {
    std::promise<T> done;
    auto fut = done.get_future();
    asio::co_spawn(
        loop,
        [](asio::awaitable<T> a, std::promise<T>* done) -> asio::awaitable<void> {
          done->set_value(co_await std::move(a));
        }(std::move(a), &done),
        asio::detached);
    return fut.get();
  }
  void handshake(Connection c) {
    run([](Connection c) -> asio::awaitable<bool> { co_return (co_await c.handshake()).ok(); }(c));
  }

  // With a loop each, the second end may serve the files connections it accepts with the rest,
  // as korvaned serves files it receives (`received_apart` false): its files tasks still run on
  // a loop of their own.
  explicit LinkPair(bool apart = false, bool received_apart = true) {
    if (apart) far.emplace(1);
    tasks_a = TaskScope::make(io.get_executor());
    tasks_b = TaskScope::make(far_io().get_executor());
    auto gate = std::make_shared<OpenGate>();
    tls_a = TlsContext{identity(), gate};
    tls_b = TlsContext{identity(), gate};
    const auto& a = tls_a;
    const auto& b = tls_b;
    EndpointOptions o;
    o.bind = asio::ip::make_address("127.0.0.1");
    if (apart) o.apart = apart_a.emplace(1).io.get_executor();
    ea = *Endpoint::open(io.get_executor(), o);
    o.apart.reset();
    if (apart) {
      auto& b_loop = apart_b.emplace(1);
      if (received_apart) o.apart = b_loop.io.get_executor();
    }
    eb = *Endpoint::open(far_io().get_executor(), o);
    auto scfg = *server_config(b, link_transport(std::chrono::seconds(15)));
    auto ccfg = *client_config(a, DialTarget::seat(b.identity->public_key()),
                               link_transport(std::chrono::seconds(15)));
    ca = *ea->connect(eb->local_endpoint(), ccfg);
    cb = run(accept_one(eb, scfg));
    handshake(ca);
    const kr_core::id::SeatId ka(a.identity->public_key()), kb(b.identity->public_key());
    ga->conn = ca;
    ga->peer = kb;
    gb->conn = cb;
    gb->peer = ka;
    gb->echo = true;
    auto [qa, ra] = make_out_queues();
    auto [qb, rb] = make_out_queues();
    ga->out.emplace(std::move(qa));
    gb->out.emplace(std::move(qb));
    control_a.emplace(
        session::start_streams(*tasks_a, ca, kr_core::msg::Hello{}, std::move(ra), ga, sa, kb, 1));
    control_b.emplace(
        session::start_streams(*tasks_b, cb, kr_core::msg::Hello{}, std::move(rb), gb, sb, ka, 1));
    sa->open();
    sb->open();
  }
  ~LinkPair() {
    tasks_a->close();
    tasks_b->close();
    ea->close(0);
    eb->close(0);
    guard.reset();
    io.stop();
    thread.join();
    if (far) far->stop();
  }
};

LinkPair& link_pair() {
  static LinkPair p;
  return p;
}

// The pair with each end on a loop of its own.
LinkPair& link_pair_apart() {
  static LinkPair p(true);
  return p;
}

// The same, but the files connection served apart only where it was dialled, as korvaned does.
LinkPair& link_pair_sent_apart() {
  static LinkPair p(true, false);
  return p;
}

double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// The median and the 99th percentile of times in microseconds, as the counters p50_us and
// p99_us, each name after `prefix`.
void count_percentiles(benchmark::State& state, std::vector<double> took,
                       const std::string& prefix = "") {
  if (took.empty()) return;
  std::sort(took.begin(), took.end());
  state.counters[prefix + "p50_us"] = took[took.size() / 2];
  state.counters[prefix + "p99_us"] = took[took.size() * 99 / 100];
}

// Packets both ends of the pair have sent so far.
std::uint64_t packets_sent(const LinkPair& p) {
  return p.ca.stats().packets_sent + p.cb.stats().packets_sent;
}

// Packets sent per round trip, both ways together: 2 when each message goes in a packet of its
// own and every acknowledgement rides on one; each acknowledgement sent alone adds one.
void count_packets(benchmark::State& state, const LinkPair& p, std::uint64_t before) {
  if (state.iterations() == 0) return;
  state.counters["packets_per_round_trip"] =
      static_cast<double>(packets_sent(p) - before) / static_cast<double>(state.iterations());
}

void BM_LinkDatagramRoundTrip(benchmark::State& state) {
  auto& p = link_pair();
  PointerDatagram d;
  d.x = 1;
  // Datagrams can be lost: a lost one is sent again after a generous wait.
  std::int64_t sent = 0;
  const auto packets_before = packets_sent(p);
  for (auto _ : state) {
    const auto want = p.ga->arrivals.count() + 1;
    do {
      (void)session::send_input_datagram(p.ca, p.ga->peer, d);
      ++sent;
    } while (!p.ga->arrivals.wait_for(want, std::chrono::milliseconds(200)));
  }
  state.counters["resent"] = static_cast<double>(sent - state.iterations());
  count_packets(state, p, packets_before);
}
// Each side's datagram bucket allows 2,500 a second after a burst of 2,500: the run stays
// inside the burst, so that no datagram is dropped for its rate.
BENCHMARK(BM_LinkDatagramRoundTrip)->UseRealTime()->Iterations(2'000);

void BM_LinkKeyRoundTrip(benchmark::State& state) {
  auto& p = link_pair();
  KeyRecord k;
  k.page = 0x07;
  k.usage = 4;
  const auto packets_before = packets_sent(p);
  for (auto _ : state) {
    const auto want = p.ga->arrivals.count() + 1;
    (void)p.ga->out->keys.try_send(k);
    p.ga->arrivals.wait_for(want);
  }
  count_packets(state, p, packets_before);
}
// The key stream's receive bucket allows 2,000 a second after its burst of 20,000.
BENCHMARK(BM_LinkKeyRoundTrip)->UseRealTime()->Iterations(15'000);

// Raw UDP: one socket echoes what the other sends, on its own thread. Beside the mean, the
// median and 99th percentile of the round trip.
void BM_RawUdpRoundTrip(benchmark::State& state) {
  kr_bench::UdpPair udp;
  const int a = udp.a, b = udp.b;
  std::thread echo([b] {
    std::array<std::uint8_t, 64> buf;
    for (;;) {
      auto n = recv(b, buf.data(), buf.size(), 0);
      if (n <= 0 || buf[0] == 0xFF) return;
      send(b, buf.data(), static_cast<std::size_t>(n), 0);
    }
  });
  timeval tv{0, 200'000};
  setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::array<std::uint8_t, 32> msg{1};
  std::vector<double> took;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      send(a, msg.data(), msg.size(), 0);
      if (recv(a, msg.data(), msg.size(), 0) > 0) break;
    }
    took.push_back(micros_since(start));
  }
  count_percentiles(state, std::move(took));
  msg[0] = 0xFF;
  send(a, msg.data(), msg.size(), 0);
  echo.join();
}
BENCHMARK(BM_RawUdpRoundTrip)->UseRealTime();

constexpr std::size_t kPerIteration = 1 << 20;
constexpr std::size_t kChunk = 64 << 10;
// What each stream benchmark moves in all: 200 iterations of 1 MiB, or one file of 200 MiB.
constexpr int kTransferIterations = 200;
constexpr std::uint64_t kTransferBytes = std::uint64_t{kTransferIterations} * kPerIteration;

// CPU seconds (user and system) that every thread of this process has used so far.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Both ends of a transfer run in this process, so its CPU time is what both ends cost together.
void count_cpu_per_gb(benchmark::State& state, double cpu_before, std::uint64_t bytes) {
  state.counters["cpu_s_per_GB"] = (process_cpu_seconds() - cpu_before) / (bytes / 1e9);
}

// Two plain connections' worth of set-up between the pair's endpoints, or through `via`.
std::pair<Connection, Connection> connect_plain(LinkPair& p, DialTarget target,
                                                TransportSettings dialer,
                                                std::optional<asio::ip::udp::endpoint> via = {}) {
  auto scfg = *server_config(p.tls_b, link_transport(std::chrono::seconds(15)));
  auto ccfg = *client_config(p.tls_a, target, dialer);
  auto ca = *p.ea->connect(via.value_or(p.eb->local_endpoint()), ccfg);
  auto cb = p.run(accept_one(p.eb, scfg));
  p.handshake(ca);
  return {ca, cb};
}

// A writer task that keeps `s` full until `stop`, or until it wrote `limit` bytes and ended the
// stream.
void keep_full(asio::io_context& loop, SendStream s, std::shared_ptr<std::atomic<bool>> stop,
               std::uint64_t limit = UINT64_MAX) {
  asio::co_spawn(
      loop,
      [](SendStream s, std::shared_ptr<std::atomic<bool>> stop,
         std::uint64_t limit) -> asio::awaitable<void> {
        const std::vector<std::uint8_t> chunk(kChunk, 0x5A);
        for (std::uint64_t sent = 0; sent < limit && !stop->load();) {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - sent));
          auto w = co_await s.write(std::span(chunk).first(n));
          if (!w.ok()) co_return;
          sent += n;
        }
        if (!stop->load()) (void)s.finish();
      }(s, stop, limit),
      asio::detached);
}

// A reader task on `loop` that takes whatever arrives on `r` (each read handed to `each`) until
// it ends.
template <class Each>
void drain(asio::io_context& loop, RecvStream r, Each each) {
  asio::co_spawn(
      loop,
      [](RecvStream r, Each each) -> asio::awaitable<void> {
        std::vector<std::uint8_t> buf(kChunk);
        for (;;) {
          auto n = co_await r.read(buf);
          if (!n.ok() || *n == 0) co_return;
          co_await each(std::span<const std::uint8_t>(buf.data(), *n));
        }
      }(r, std::move(each)),
      asio::detached);
}

// A second connection between the same endpoints, without a session, carrying one stream that
// a writer task keeps full; each iteration reads 1 MiB of it. Both ends on one loop (argument
// 0), or each on a loop of its own (argument 1), as on two computers and as raw TCP's writer and
// reader and ngtcp2's two programs run.
void BM_LinkStreamThroughput(benchmark::State& state) {
  const bool apart = state.range(0) != 0;
  auto& p = apart ? link_pair_apart() : link_pair();
  state.SetLabel(apart ? "a loop each" : "one loop");
  auto [ca, cb] = connect_plain(p, DialTarget::seat(p.tls_b.identity->public_key()),
                                link_transport(std::chrono::seconds(15)));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  keep_full(p.io, *ca.try_open_uni(), stop);
  auto reader = p.run([](Connection cb) -> asio::awaitable<RecvStream> {
    co_return *co_await cb.accept_uni();
  }(cb));
  const double cpu = process_cpu_seconds();
  for (auto _ : state) {
    p.run_on(p.far_io(), [](RecvStream& r) -> asio::awaitable<int> {
      std::vector<std::uint8_t> buf(kChunk);
      for (std::size_t got = 0; got < kPerIteration;) {
        auto n = co_await r.read(std::span(buf).first(std::min(kChunk, kPerIteration - got)));
        if (!n.ok() || *n == 0) co_return 1;
        got += *n;
      }
      co_return 0;
    }(reader));
  }
  count_cpu_per_gb(state, cpu, state.iterations() * kPerIteration);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPerIteration));
  stop->store(true);
  ca.close(0);
}
BENCHMARK(BM_LinkStreamThroughput)->Arg(0)->Arg(1)->UseRealTime()->Iterations(kTransferIterations);

// Key records (32 bytes) on a stream of priority 100 of one connection, each echoed by the far
// end on a stream of the same priority; every other stream the far end is sent is read and
// thrown away. Each side's first byte on a stream says which it is: K keys, B bulk.
class KeyEcho {
 public:
  KeyEcho(LinkPair& p, Connection ca, Connection cb) : p_(p) {
    keys_ = *ca.try_open_uni(100);
    auto back = *cb.try_open_uni(100);
    auto far = far_;
    p.run([](SendStream k, SendStream b) -> asio::awaitable<int> {
      (void)co_await k.write({&kKeyTag, 1});
      (void)co_await b.write({&kKeyTag, 1});
      co_return 0;
    }(keys_, back));
    asio::co_spawn(
        p.far_io(),
        [](Connection cb, SendStream back, std::shared_ptr<Far> far) -> asio::awaitable<void> {
          for (;;) {
            auto r = co_await cb.accept_uni();
            if (!r) co_return;
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [](RecvStream r, SendStream back,
                   std::shared_ptr<Far> far) -> asio::awaitable<void> {
                  std::vector<std::uint8_t> buf(kChunk);
                  auto n = co_await r.read(std::span(buf).first(1));
                  const bool keys = n.ok() && *n == 1 && buf[0] == kKeyTag;
                  for (;;) {
                    auto got = co_await r.read(buf);
                    if (!got.ok() || *got == 0) co_return;
                    if (!keys) continue;
                    far->read_at.store(std::chrono::steady_clock::now());
                    (void)co_await back.write(std::span(buf).first(*got));
                  }
                }(*r, back, far),
                asio::detached);
          }
        }(cb, back, far),
        asio::detached);
    auto reader = p.run([](Connection ca) -> asio::awaitable<RecvStream> {
      co_return *co_await ca.accept_uni();
    }(ca));
    drain(p.io, reader, [back = back_](std::span<const std::uint8_t> got) -> asio::awaitable<void> {
      // The first byte is the tag; every 32 after it are one key back.
      const auto before = back->bytes;
      back->bytes += got.size();
      for (auto k = before / 32 + 1; k <= (back->bytes - 1) / 32; ++k) back->arrivals.arrive();
      co_return;
    });
  }

  // Sends one key and waits for it to come back: the round trip in microseconds.
  double round_trip() {
    const auto want = back_->arrivals.count() + 1;
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(
        p_.io,
        [](SendStream k) -> asio::awaitable<void> {
          const std::array<std::uint8_t, 32> key{};
          (void)co_await k.write(key);
        }(keys_),
        asio::detached);
    back_->arrivals.wait_for(want);
    const double took = micros_since(start);
    there_ = std::chrono::duration<double, std::micro>(far_->read_at.load() - start).count();
    return took;
  }
  // Of the last round trip, the microseconds until the other end's reader had the key.
  double there() const { return there_; }

  static constexpr std::uint8_t kKeyTag = 'K', kBulkTag = 'B';

 private:
  // The keys coming back, counted by the reader task, which may outlive this object.
  struct Back {
    Arrivals arrivals;
    std::uint64_t bytes = 0;
  };
  // When the other end's reader last had a key (both ends share the clock of this process).
  struct Far {
    std::atomic<std::chrono::steady_clock::time_point> read_at{};
  };
  LinkPair& p_;
  SendStream keys_;
  std::shared_ptr<Back> back_ = std::make_shared<Back>();
  std::shared_ptr<Far> far_ = std::make_shared<Far>();
  double there_ = 0;
};

// Keys on a link connection of their own (argument 0), or beside a stream of the lowest
// priority on the same connection that is kept full of bulk data the whole time (argument 1):
// keys ahead of bulk keep their round trip near the one without it.
void BM_LinkKeyRoundTripBesideBulk(benchmark::State& state) {
  auto& p = link_pair();
  const bool bulk = state.range(0) != 0;
  state.SetLabel(bulk ? "bulk on the same connection" : "keys alone");
  auto [ca, cb] = connect_plain(p, DialTarget::seat(p.tls_b.identity->public_key()),
                                link_transport(std::chrono::seconds(15)));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  KeyEcho echo(p, ca, cb);
  if (bulk) {
    auto filler = *ca.try_open_uni(-200);
    p.run([](SendStream s) -> asio::awaitable<int> {
      (void)co_await s.write({&KeyEcho::kBulkTag, 1});
      co_return 0;
    }(filler));
    keep_full(p.io, filler, stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the bulk flowing
  }
  std::vector<double> took;
  for (auto _ : state) took.push_back(echo.round_trip());
  count_percentiles(state, std::move(took));
  stop->store(true);
  ca.close(0);
}
BENCHMARK(BM_LinkKeyRoundTripBesideBulk)->Arg(0)->Arg(1)->UseRealTime()->Iterations(3'000);

// Sound as one computer sends it to another: 100 frames of 1,920 bytes a second, each frame
// two datagrams of half of it (a DATAGRAM frame holds at most 1,200 bytes).
constexpr std::size_t kSoundFrameBytes = 1'920;
constexpr auto kSoundFrameEvery = std::chrono::milliseconds(10);

// Datagrams sent and received by one flow; its tasks may outlive the benchmark.
struct SoundCount {
  std::atomic<std::uint64_t> sent{0}, received{0};
};

// Sends sound-sized datagrams on `c` from `loop` at the frame rate, each frame on its timer
// tick, until `stop`; and counts what the other end `far` receives on `far_loop`.
void sound_flow(asio::io_context& loop, Connection c, asio::io_context& far_loop, Connection far,
                std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SoundCount> count) {
  asio::co_spawn(
      loop,
      [](Connection c, std::shared_ptr<std::atomic<bool>> stop,
         std::shared_ptr<SoundCount> count) -> asio::awaitable<void> {
        asio::steady_timer tick(co_await asio::this_coro::executor);
        const std::vector<std::uint8_t> half(kSoundFrameBytes / 2, 0x3C);
        auto next = std::chrono::steady_clock::now();
        while (!stop->load()) {
          for (int i = 0; i < 2; ++i)
            if (c.send_datagram(half).ok()) count->sent.fetch_add(1);
          next += kSoundFrameEvery;
          tick.expires_at(next);
          co_await tick.async_wait(asio::use_awaitable);
        }
      }(c, stop, count),
      asio::detached);
  asio::co_spawn(
      far_loop,
      [](Connection far, std::shared_ptr<SoundCount> count) -> asio::awaitable<void> {
        while (co_await far.recv_datagram()) count->received.fetch_add(1);
      }(far, count),
      asio::detached);
}

// Two connections between the same two endpoints, as two computers have them: a link
// connection carrying keys and sound datagrams both ways, and a files connection moving a
// stream of 200 MiB in each iteration. Keys go one at a time, each echoed, from the first MiB
// of the files stream arriving to its last; the time is the files stream's, from its first
// byte to its last. Both ends run on one loop (argument 0), where every hop of a key waits for
// the bulk work of both, or each on a loop of its own (argument 1), as on two computers, each
// end's files connection and the tasks writing and reading it on a second loop, so that no
// files work runs on the loop that carries the keys. With argument 2, the files' receiver serves
// their connection on the loop that carries its keys, as korvaned does, and reads it beside it.
void BM_LinkKeyRoundTripBesideFilesAndSound(benchmark::State& state) {
  const auto how = state.range(0);
  auto& p = how == 0 ? link_pair() : how == 1 ? link_pair_apart() : link_pair_sent_apart();
  state.SetLabel(how == 0   ? "200 MiB on a files connection, sound both ways; one loop"
                 : how == 1 ? "200 MiB on a files connection, sound both ways; a loop each"
                            : "200 MiB on a files connection, sound both ways; a loop each, "
                              "the files served apart where sent only");
  auto [ca, cb] = connect_plain(p, DialTarget::seat(p.tls_b.identity->public_key()),
                                link_transport(std::chrono::seconds(15)));
  auto [fa, fb] = connect_plain(p, DialTarget::files(p.tls_b.identity->public_key()),
                                files_transport(std::chrono::seconds(15)));
  KeyEcho echo(p, ca, cb);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto sound_ab = std::make_shared<SoundCount>(), sound_ba = std::make_shared<SoundCount>();
  sound_flow(p.io, ca, p.far_io(), cb, stop, sound_ab);
  sound_flow(p.far_io(), cb, p.io, ca, stop, sound_ba);
  // A files stream's progress, counted in whole MiB by its reader task.
  struct Progress {
    Arrivals mib;
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point first, last;
  };
  std::vector<double> took, there, back;
  for (auto _ : state) {
    auto bulk = std::make_shared<Progress>();
    keep_full(p.files_io_a(), *fa.try_open_uni(0), stop, kTransferBytes);
    auto files = p.run([](Connection fb) -> asio::awaitable<RecvStream> {
      co_return *co_await fb.accept_uni();
    }(fb));
    drain(p.files_io_b(), files,
          [bulk](std::span<const std::uint8_t> got) -> asio::awaitable<void> {
            const auto now = std::chrono::steady_clock::now();
            if (bulk->bytes == 0) bulk->first = now;
            bulk->last = now;
            const auto before = bulk->bytes / kPerIteration;
            bulk->bytes += got.size();
            for (auto m = before; m < bulk->bytes / kPerIteration; ++m) bulk->mib.arrive();
            co_return;
          });
    // A stream that stops short ends the run instead of keeping the keys going for ever.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    if (bulk->mib.wait_for(1, std::chrono::seconds(120))) {
      while (bulk->mib.count() < kTransferIterations &&
             std::chrono::steady_clock::now() < give_up) {
        took.push_back(echo.round_trip());
        there.push_back(echo.there());
        back.push_back(took.back() - echo.there());
      }
    }
    if (bulk->mib.count() < kTransferIterations) {
      state.SkipWithError("the files connection's stream did not move its 200 MiB in 120 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(bulk->last - bulk->first).count());
  }
  stop->store(true);
  ca.close(0);
  fa.close(0);
  state.counters["keys"] = static_cast<double>(took.size());
  count_percentiles(state, std::move(took));
  // Each way on its own: to the files' receiver, and back to their sender.
  count_percentiles(state, std::move(there), "there_");
  count_percentiles(state, std::move(back), "back_");
  state.counters["sound_sent"] = static_cast<double>(sound_ab->sent + sound_ba->sent);
  state.counters["sound_received"] = static_cast<double>(sound_ab->received + sound_ba->received);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransferBytes));
}
// Five streams of 200 MiB one after another, so that the 99th percentile rests on a thousand
// keys or so at a few hundred MB/s (the count is printed).
BENCHMARK(BM_LinkKeyRoundTripBesideFilesAndSound)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(5);

// A files connection moving 64 MiB through a relay that holds each datagram 20 ms (a round trip
// of 40 ms), reorders 1 % and duplicates 1 % of them, and loses the argument's percent.
void BM_RelayStreamThroughput(benchmark::State& state) {
  auto& p = link_pair();
  constexpr std::uint64_t kRelayBytes = 64ull << 20;
  kr_test::Impairment bad;
  bad.drop = static_cast<double>(state.range(0)) / 100;
  bad.delay = std::chrono::milliseconds(20);
  bad.reorder = 0.01;
  bad.reorder_by = std::chrono::milliseconds(5);
  bad.duplicate = 0.01;
  for (auto _ : state) {
    kr_test::UdpRelay relay(p.eb->local_endpoint(), bad);
    auto [ca, cb] = connect_plain(p, DialTarget::files(p.tls_b.identity->public_key()),
                                  files_transport(std::chrono::seconds(15)), relay.address());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto start = std::chrono::steady_clock::now();
    keep_full(p.io, *ca.try_open_uni(0), stop);
    auto moved = p.run([](Connection cb) -> asio::awaitable<std::uint64_t> {
      auto r = co_await cb.accept_uni();
      std::vector<std::uint8_t> buf(kChunk);
      std::uint64_t got = 0;
      while (r && got < kRelayBytes) {
        auto n = co_await r->read(buf);
        if (!n.ok() || *n == 0) break;
        got += *n;
      }
      co_return got;
    }(cb));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    stop->store(true);
    ca.close(0);
    if (moved < kRelayBytes) {
      state.SkipWithError("the stream ended early");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRelayBytes));
}
BENCHMARK(BM_RelayStreamThroughput)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1);

// ngtcp2's example client fetching 200 MiB from its example server, each run timed from the
// first byte of the file reaching the client to the client's exit: its start, handshake and
// request are left out, as the link's stream is timed without its connection's set-up.
void BM_Ngtcp2ExamplesThroughput(benchmark::State& state) {
  kr_bench::ExamplePair pair(kTransferBytes);
  if (!pair.ready()) {
    state.SkipWithError(
        "ngtcp2's example server did not come up (gtlsserver, gtlsclient, openssl)");
    return;
  }
  std::chrono::steady_clock::duration before_first_byte{};
  for (auto _ : state) {
    const auto got = pair.fetch("blob");
    if (!got || got->bytes != kTransferBytes) {
      state.SkipWithError("the example client did not fetch the whole file");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(got->done - got->first_byte).count());
    before_first_byte += got->first_byte - got->started;
  }
  // What the timing leaves out: the client's start, handshake and request, on average.
  state.counters["start_to_first_byte_ms"] =
      std::chrono::duration<double, std::milli>(before_first_byte).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransferBytes));
}
BENCHMARK(BM_Ngtcp2ExamplesThroughput)->UseManualTime()->Iterations(3);

// Raw TCP on loopback: a writer thread keeps the socket full; each iteration reads 1 MiB.
void BM_RawTcpThroughput(benchmark::State& state) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(l, 1);
  socklen_t len = sizeof addr;
  getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  int w = socket(AF_INET, SOCK_STREAM, 0);
  connect(w, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int r = accept(l, nullptr, nullptr);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<std::uint8_t> chunk(kChunk, 0x5A);
    while (!stop.load()) {
      if (send(w, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
    }
  });
  std::vector<std::uint8_t> buf(kChunk);
  const double cpu = process_cpu_seconds();
  for (auto _ : state) {
    for (std::size_t got = 0; got < kPerIteration;) {
      auto n = recv(r, buf.data(), std::min(kChunk, kPerIteration - got), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  count_cpu_per_gb(state, cpu, state.iterations() * kPerIteration);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPerIteration));
  stop.store(true);
  // The writer may be blocked in a send on a full socket: shutting its own end down ends it.
  shutdown(r, SHUT_RDWR);
  shutdown(w, SHUT_RDWR);
  writer.join();
  close(w);
  close(r);
  close(l);
}
BENCHMARK(BM_RawTcpThroughput)->UseRealTime();

// Prints what the console prints and keeps each benchmark's last run, by name and argument,
// for the goals at the end.
class KeptRuns : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own console does.
  KeptRuns() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      kept_[r.run_name.args.empty() ? r.run_name.function_name
                                    : r.run_name.function_name + "/" + r.run_name.args] = r;
    }
  }
  // Seconds per iteration, wall clock.
  std::optional<double> seconds(const std::string& name) const {
    const auto it = kept_.find(name);
    if (it == kept_.end() || it->second.iterations == 0) return std::nullopt;
    return it->second.real_accumulated_time / static_cast<double>(it->second.iterations);
  }
  std::optional<double> counter(const std::string& name, const std::string& counter) const {
    const auto it = kept_.find(name);
    if (it == kept_.end()) return std::nullopt;
    const auto c = it->second.counters.find(counter);
    if (c == it->second.counters.end()) return std::nullopt;
    return c->second.value;
  }

 private:
  std::map<std::string, Run> kept_;
};

// What a figure is held to: at least or at most `ratio` times its yardstick.
struct Goal {
  const char* text;
  bool at_least;
  double ratio;
};

// One figure against its yardstick: both, their ratio and, with a goal, whether it is met.
void print_goal(const char* what, std::optional<double> ours, std::optional<double> theirs,
                const char* unit, std::optional<Goal> goal) {
  if (!ours || !theirs || *theirs <= 0) {
    std::printf("  %-64s absent (a benchmark did not run or failed)%s%s%s\n", what,
                goal ? ": goal " : "", goal ? goal->text : "", goal ? " not judged" : "");
    return;
  }
  const double ratio = *ours / *theirs;
  std::printf("  %-64s %10.1f vs %10.1f %-5s %6.3fx", what, *ours, *theirs, unit, ratio);
  if (goal) {
    const bool met = goal->at_least ? ratio >= goal->ratio : ratio <= goal->ratio;
    std::printf(" (goal %s: %s)\n", goal->text, met ? "met" : "not met");
  } else {
    std::printf(" (a figure, no goal)\n");
  }
}

void print_summary(const KeptRuns& runs) {
  const auto mb_per_s = [&](const char* name) -> std::optional<double> {
    const auto b = runs.counter(name, "bytes_per_second");
    if (!b) return std::nullopt;
    return *b / 1e6;
  };
  const auto micros = [&](const char* name) -> std::optional<double> {
    const auto s = runs.seconds(name);
    if (!s) return std::nullopt;
    return *s * 1e6;
  };
  const auto stream = mb_per_s("BM_LinkStreamThroughput/1");
  const auto udp = micros("BM_RawUdpRoundTrip");
  std::printf(
      "\nGoals, one run (figures beside each other were measured in the same run; MB = 10^6 "
      "bytes):\n");
  print_goal("stream vs raw TCP (MB/s)", stream, mb_per_s("BM_RawTcpThroughput"), "MB/s",
             Goal{">= 0.5", true, 0.5});
  print_goal("stream vs ngtcp2's example pair (MB/s)", stream,
             mb_per_s("BM_Ngtcp2ExamplesThroughput"), "MB/s", Goal{">= 3", true, 3});
  print_goal("the stream with both ends on one loop vs raw TCP (MB/s)",
             mb_per_s("BM_LinkStreamThroughput/0"), mb_per_s("BM_RawTcpThroughput"), "MB/s",
             std::nullopt);
  print_goal("datagram round trip vs raw UDP's, means (us)", micros("BM_LinkDatagramRoundTrip"),
             udp, "us", Goal{"<= 2", false, 2});
  print_goal("key round trip vs raw UDP's, means (us)", micros("BM_LinkKeyRoundTrip"), udp, "us",
             Goal{"<= 2", false, 2});
  const auto udp_p99 = runs.counter("BM_RawUdpRoundTrip", "p99_us");
  print_goal("key p99, 200 MiB on a files connection + sound, vs UDP p99 (us)",
             runs.counter("BM_LinkKeyRoundTripBesideFilesAndSound/1", "p99_us"), udp_p99, "us",
             Goal{"<= 3", false, 3});
  print_goal("the same with both ends on one loop (us)",
             runs.counter("BM_LinkKeyRoundTripBesideFilesAndSound/0", "p99_us"), udp_p99, "us",
             std::nullopt);
  print_goal("the same, files served apart where sent only, as korvaned (us)",
             runs.counter("BM_LinkKeyRoundTripBesideFilesAndSound/2", "p99_us"), udp_p99, "us",
             std::nullopt);
  {
    const char* apart = "BM_LinkKeyRoundTripBesideFilesAndSound/1";
    const auto way = [&](const char* name) { return runs.counter(apart, name).value_or(0); };
    if (runs.counter(apart, "there_p50_us"))
      std::printf(
          "  (each way of it, us: to the files' receiver median %.0f, p99 %.0f; back to their "
          "sender median %.0f, p99 %.0f)\n",
          way("there_p50_us"), way("there_p99_us"), way("back_p50_us"), way("back_p99_us"));
  }
  print_goal("key p99, bulk on the same connection, vs UDP p99 (us)",
             runs.counter("BM_LinkKeyRoundTripBesideBulk/1", "p99_us"), udp_p99, "us",
             std::nullopt);
  const auto packets = [&](const char* what, const char* name, const char* after) {
    if (const auto n = runs.counter(name, "packets_per_round_trip")) {
      std::printf(" %s %.2f%s", what, *n, after);
    } else {
      std::printf(" %s absent%s", what, after);
    }
  };
  std::printf(
      "Packets sent per round trip, both ways (2 when every acknowledgement rides on a message):");
  packets("datagram", "BM_LinkDatagramRoundTrip", ",");
  packets("key", "BM_LinkKeyRoundTrip", "\n");
  const auto link_cpu = runs.counter("BM_LinkStreamThroughput/1", "cpu_s_per_GB");
  const auto one_loop_cpu = runs.counter("BM_LinkStreamThroughput/0", "cpu_s_per_GB");
  const auto tcp_cpu = runs.counter("BM_RawTcpThroughput", "cpu_s_per_GB");
  if (link_cpu && one_loop_cpu && tcp_cpu && *tcp_cpu > 0) {
    std::printf(
        "CPU seconds per GB moved (getrusage, user + system of this process, which runs both ends "
        "of each transfer, so each figure is the cost of sender and receiver together): link's "
        "stream %.3f (a loop each; %.3f on one loop), raw TCP %.3f, link/TCP %.2fx\n",
        *link_cpu, *one_loop_cpu, *tcp_cpu, *link_cpu / *tcp_cpu);
  } else {
    std::printf("CPU seconds per GB moved: absent (a benchmark did not run or failed)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  KeptRuns runs;
  benchmark::RunSpecifiedBenchmarks(&runs);
  print_summary(runs);
  benchmark::Shutdown();
  return 0;
}
