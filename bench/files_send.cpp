// bench-deps: korvaned-lib kr-test-support GTest::gtest
// Sending files through the transfer list beside the link's own stream and a raw TCP copy, in one
// run on 127.0.0.1: one 1 GiB file, then 20,000 files of 4 KiB, from a sender `Transfers` to a
// receiver (on an io thread of its own, as another computer) that hashes every byte with SHA-256
// and drops it; the files are sent with pacing off and on. Both yardsticks read the same files at
// the sender and hash at the receiver as the files' receiver does; the files' sender also hashes
// (the digest each file stream ends with). Reported: bytes per second and the ratios files/link
// and files/TCP; beside the paced figure, the most the pacer itself lets those files reach (its
// rate starts at 4 MiB/s and rises by 6 % and 64 KiB/s at most every 20 ms), found by running
// the pacer on a clock of its own. The files sit in the page cache (written just before), so the
// disk is not timed.
// Each set of files is sent once untimed before the figures, so that none of them pays for the
// process's first touch of the memory it then keeps (twice the time for 20,000 small files here),
// as a korvaned that has run for a while does not.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "files/offer.hpp"
#include "files/transfers.hpp"
#include "files/wire.hpp"
#include "files/wire_stream.hpp"
#include "kr_files/pace.hpp"
#include "kr_files/plan.hpp"
#include "kr_files/sha256.hpp"
#include "kr_files/source.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_link/quic/tls_config.hpp"
#include "kr_link/quic/transport_settings.hpp"
#include "kr_store/roster.hpp"
#include "kr_test/files_peer.hpp"
#include "kr_test/quic_pair.hpp"
#include "kr_test/test_seats.hpp"

namespace {

namespace quic = kr_link::quic;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvaned::files::wire::FilesFrame;

constexpr std::uint64_t kBigFile = std::uint64_t{1} << 30;
constexpr int kSmallFiles = 20'000;
constexpr std::size_t kSmallSize = 4096;
constexpr std::size_t kChunk = 256 << 10;  // read from files
constexpr std::size_t kRead = 64 << 10;    // read from streams and sockets
constexpr std::size_t kHeader = 28;        // a file stream's offer id, index and start
constexpr std::size_t kDigest = 32;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "files_send: %s\n", why.c_str());
  std::exit(1);
}

void write_file(const fs::path& p, std::uint64_t size, std::uint8_t seed) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(seed + i * 7 + (i >> 11));
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
    block[0] = static_cast<char>(block[0] + 1);
  }
  if (!out) die("cannot write " + p.string());
}

// Reads the files one after another in chunks, as a copy would.
class ChunkReader {
 public:
  explicit ChunkReader(const std::vector<fs::path>& files) : files_(files), buf_(kChunk) {}
  ~ChunkReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next chunk; empty after the last file.
  std::span<const std::uint8_t> next() {
    for (;;) {
      if (fd_ < 0) {
        if (index_ == files_.size()) return {};
        fd_ = ::open(files_[index_].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) die("cannot open " + files_[index_].string());
        at_ = 0;
      }
      const auto n = ::pread(fd_, buf_.data(), buf_.size(), at_);
      if (n < 0) die("cannot read " + files_[index_].string());
      if (n > 0) {
        at_ += n;
        return std::span(buf_).first(static_cast<std::size_t>(n));
      }
      ::close(fd_);
      fd_ = -1;
      ++index_;
    }
  }

 private:
  const std::vector<fs::path>& files_;
  std::vector<std::uint8_t> buf_;
  std::size_t index_ = 0;
  int fd_ = -1;
  off_t at_ = 0;
};

// What the receiving computer's endpoint is given, as korvaned's: the link's settings, from which
// a files connection gets its own.
quic::TransportSettings receive_transport() {
  return quic::link_transport(30s);
}

// Hashes a file stream's body as it arrives: the header is skipped and the last 32 bytes are
// held back, since they are the digest the body must match.
class StreamHasher {
 public:
  void feed(std::span<const std::uint8_t> bytes) {
    if (skip_ > 0) {
      const std::size_t n = std::min(skip_, bytes.size());
      skip_ -= n;
      bytes = bytes.subspan(n);
    }
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    if (held_.size() > kDigest) {
      const std::size_t out = held_.size() - kDigest;
      hash_.update(std::span(held_).first(out));
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(out));
    }
  }
  bool matches() {
    const auto d = hash_.finish();
    return held_.size() == kDigest && std::equal(d.begin(), d.end(), held_.begin());
  }

 private:
  std::size_t skip_ = kHeader;
  std::vector<std::uint8_t> held_;
  kr_files::Sha256 hash_;
};

// What the receiver saw of one delivery.
struct Received {
  std::size_t files = 0;
  std::size_t bad = 0;
  std::uint64_t bytes = 0;
};

struct ReceiveCount {
  Received got;
  kr_rt::Signal changed;
};

asio::awaitable<void> hash_stream(quic::RecvStream s, std::shared_ptr<ReceiveCount> count) {
  StreamHasher h;
  std::vector<std::uint8_t> buf(kRead);
  for (;;) {
    auto n = co_await s.read(buf);
    if (!n.ok() || *n == 0) break;
    h.feed(std::span(buf).first(*n));
    count->got.bytes += *n;
  }
  count->got.files += 1;
  count->got.bad += h.matches() ? 0 : 1;
  count->changed.notify();
}

// The receiving computer: takes the offer, accepts every file from its start, hashes each
// stream, says done once all have come, and waits for the sender to close.
asio::awaitable<Received> receive_offer(quic::Endpoint& ep, quic::TlsContext tls) {
  auto end = co_await kr_test::accept_files(ep, tls, receive_transport());
  if (!end) die("no files connection came");
  auto first = co_await end->frames->async_recv();
  const FilesFrame::Offer* offer =
      first && first->ok() ? (*first)->as<FilesFrame::Offer>() : nullptr;
  if (!offer) die("the first frame was not an offer");
  std::size_t files = 0;
  for (const auto& item : offer->items) files += item.kind == 0 ? 1 : 0;
  {
    const FilesFrame accept = FilesFrame::Accept{};
    (void)co_await korvaned::files::wire::write_frame(end->send, accept);
  }
  auto count = std::make_shared<ReceiveCount>();
  const auto ex = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < files; ++i) {
    auto s = co_await end->conn.accept_uni();
    if (!s) die("the connection ended before every file came");
    asio::co_spawn(ex, hash_stream(std::move(*s), count), asio::detached);
  }
  while (count->got.files < files) co_await count->changed.async_wait();
  {
    const FilesFrame done = FilesFrame::Done{};
    (void)co_await korvaned::files::wire::write_frame(end->send, done);
  }
  (void)co_await end->conn.closed();
  co_return count->got;
}

struct Bench {
  kr_test::IoThread send_loop;
  kr_test::IoThread recv_loop;
  kr_test::IoThread pool;
  quic::TlsContext send_tls = kr_test::open_tls();
  quic::TlsContext recv_tls = kr_test::open_tls();
  std::shared_ptr<quic::Endpoint> send_ep = open(send_loop);
  std::shared_ptr<quic::Endpoint> recv_ep = open(recv_loop);
  std::shared_ptr<kr_test::DirectFilesDialer> dialer = [this] {
    auto d = std::make_shared<kr_test::DirectFilesDialer>();
    d->from = send_ep;
    d->to = recv_ep->local_endpoint();
    d->key = recv_tls.identity->public_key();
    d->tls = send_tls;
    d->transport = quic::files_transport(30s);
    return d;
  }();
  kr_core::id::SeatId desk = korvaned::engine::testing::seat(1);
  std::shared_ptr<kr_store::SharedRoster> roster = [this] {
    auto r = std::make_shared<kr_store::SharedRoster>();
    r->roster.peers.push_back(kr_store::PeerRecord{
        desk, kr_core::id::SeatName::parse("desk").value(), kr_core::Platform::Linux,
        kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    return r;
  }();

  static std::shared_ptr<quic::Endpoint> open(kr_test::IoThread& loop) {
    quic::EndpointOptions o;
    o.bind = asio::ip::make_address("127.0.0.1");
    auto ep = quic::Endpoint::open(loop.io.get_executor(), o);
    if (!ep.ok()) die("cannot open a QUIC endpoint");
    return *ep;
  }

  // The files picked as one offer, sent by a fresh transfer list; the seconds from the offer's
  // start to its entry showing done.
  double send_files(const fs::path& pick, bool pacing, std::uint64_t bytes) {
    auto planned = kr_files::plan::plan({pick}, false, 0);
    auto* plan = std::get_if<kr_files::plan::OfferPlan>(&planned);
    if (!plan) die("the files could not be planned: " + std::get<1>(planned).text());
    auto transfers = std::make_shared<korvaned::files::Transfers>(
        korvaned::files::Transfers::Setup{roster, pick.parent_path(), {}},
        korvaned::files::Transfers::Sending{dialer, pool.io.get_executor(), {}});
    transfers->set_peer(desk, korvaned::engine::FilesPeer::Files);
    transfers->set_flags(pacing, false);
    auto received =
        asio::co_spawn(recv_loop.io, receive_offer(*recv_ep, recv_tls), asio::use_future);
    const auto start = Clock::now();
    (void)korvaned::files::start_offer(send_loop.io.get_executor(), transfers, desk, "desk",
                                       std::move(*plan));
    for (;;) {
      const auto views = transfers->views();
      using State = kr_api::TransferState;
      const auto state = views.empty() ? State::waiting : views.front().state;
      if (state == State::failed || state == State::cancelled) {
        die("the transfer ended: " + views.front().detail.value_or("without saying why"));
      }
      if (state == State::done) break;
      std::this_thread::sleep_for(1ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Received got = received.get();
    if (got.bad > 0) die(fmt::format("{} files arrived with the wrong digest", got.bad));
    if (got.bytes < bytes) die("fewer bytes arrived than were sent");
    return seconds;
  }

  // The same files' bytes on one stream of a files connection, hashed at the receiver.
  double link_stream(const std::vector<fs::path>& files, std::uint64_t bytes) {
    auto received = asio::co_spawn(
        recv_loop.io,
        [](quic::Endpoint& ep, quic::TlsContext tls) -> asio::awaitable<std::uint64_t> {
          auto scfg = quic::server_config(tls, receive_transport());
          quic::Connection conn;
          for (;;) {
            auto in = co_await ep.accept();
            if (!in) die("no connection came");
            auto c = in->accept(*scfg);
            if (c.ok()) {
              conn = *c;
              break;
            }
          }
          (void)co_await conn.handshake();
          auto s = co_await conn.accept_uni();
          if (!s) die("no stream came");
          kr_files::Sha256 hash;
          std::vector<std::uint8_t> buf(kRead);
          std::uint64_t got = 0;
          for (;;) {
            auto n = co_await s->read(buf);
            if (!n.ok() || *n == 0) break;
            hash.update(std::span(buf).first(*n));
            got += *n;
          }
          (void)hash.finish();
          conn.close(0);
          co_return got;
        }(*recv_ep, recv_tls),
        asio::use_future);
    const auto start = Clock::now();
    auto sent = asio::co_spawn(
        send_loop.io,
        [](std::shared_ptr<kr_test::DirectFilesDialer> d,
           const std::vector<fs::path>& files) -> asio::awaitable<void> {
          auto conn = co_await d->dial(kr_core::id::SeatId{});
          if (!conn.ok()) die("cannot dial: " + conn.error());
          auto s = co_await conn->open_uni();
          if (!s.ok()) die("cannot open a stream");
          // Reads and writes alternate on the loop, as one task would do with a blocking read.
          ChunkReader reader(files);
          for (auto c = reader.next(); !c.empty(); c = reader.next()) {
            if (!(co_await s->write(c)).ok()) die("the stream failed");
          }
          (void)s->finish();
          (void)co_await conn->closed();
        }(dialer, files),
        asio::use_future);
    const std::uint64_t got = received.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sent.get();
    if (got != bytes) die("the stream moved the wrong number of bytes");
    return seconds;
  }
};

// The same files' bytes over one TCP connection, hashed at the receiver.
double tcp_copy(const std::vector<fs::path>& files, std::uint64_t bytes) {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 1) != 0) {
    die("cannot listen on TCP");
  }
  socklen_t len = sizeof addr;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto start = Clock::now();
  std::thread writer([&] {
    const int w = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(w, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("cannot connect");
    ChunkReader reader(files);
    for (auto c = reader.next(); !c.empty(); c = reader.next()) {
      for (std::size_t at = 0; at < c.size();) {
        const auto n = ::send(w, c.data() + at, c.size() - at, MSG_NOSIGNAL);
        if (n <= 0) die("TCP send failed");
        at += static_cast<std::size_t>(n);
      }
    }
    ::close(w);
  });
  const int r = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  kr_files::Sha256 hash;
  std::vector<std::uint8_t> buf(kRead);
  std::uint64_t got = 0;
  for (;;) {
    const auto n = ::recv(r, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    hash.update(std::span(buf).first(static_cast<std::size_t>(n)));
    got += static_cast<std::uint64_t>(n);
  }
  (void)hash.finish();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  ::close(r);
  ::close(l);
  if (got != bytes) die("TCP moved the wrong number of bytes");
  return seconds;
}

// The least time the pacer lets `files` files of `size` bytes take with pacing on, on a path
// whose round trip never grows, so that its rate only rises: the sender's pieces, each admitted
// when the one before let it. The most the files can reach with pacing on.
double paced_seconds(std::uint64_t files, std::uint64_t size) {
  kr_files::pace::Pacer pacer;
  const auto start = kr_files::pace::Pacer::Clock::now();
  auto now = start;
  constexpr auto kRtt = std::chrono::microseconds(100);
  for (std::uint64_t f = 0; f < files; ++f) {
    for (std::uint64_t at = 0; at < size;) {
      const auto chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kr_files::source::kChunk));
      for (std::size_t done = 0; done < chunk;) {
        const std::size_t len = pacer.piece_len(true, chunk - done);
        now += pacer.admit(now, kRtt, len, true);
        done += len;
      }
      at += chunk;
    }
  }
  return std::chrono::duration<double>(now - start).count();
}

void report(const std::string& what, std::uint64_t files, std::uint64_t size, double files_off,
            double files_on, double link, double tcp) {
  const std::uint64_t bytes = files * size;
  auto rate = [bytes](double s) { return static_cast<double>(bytes) / s / 1e6; };
  const double paced = paced_seconds(files, size);
  std::printf("%s (%.0f MB):\n", what.c_str(), static_cast<double>(bytes) / 1e6);
  std::printf("  files, pacing off  %8.1f MB/s  files/link %.2f  files/TCP %.3f\n", rate(files_off),
              link / files_off, tcp / files_off);
  std::printf(
      "  files, pacing on   %8.1f MB/s  files/link %.2f  files/TCP %.3f  (the pacer lets these "
      "files reach %.1f MB/s at most, from its %.0f MiB/s start: files/pacer %.2f)\n",
      rate(files_on), link / files_on, tcp / files_on, rate(paced),
      kr_files::pace::Pacer::kInitialRate / (1 << 20), paced / files_on);
  std::printf("  link's own stream  %8.1f MB/s\n", rate(link));
  std::printf("  raw TCP            %8.1f MB/s\n", rate(tcp));
}

}  // namespace

int main() {
  if (sodium_init() < 0) die("libsodium did not start");
  const fs::path dir =
      fs::temp_directory_path() / fmt::format("korvane-files-bench-{}", ::getpid());
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "many");
  const fs::path big = dir / "one" / "big.bin";
  write_file(big, kBigFile, 1);
  std::vector<fs::path> small;
  for (int i = 0; i < kSmallFiles; ++i) {
    small.push_back(dir / "many" / fmt::format("f{:05}", i));
    write_file(small.back(), kSmallSize, static_cast<std::uint8_t>(i));
  }
  const std::uint64_t small_bytes = std::uint64_t{kSmallFiles} * kSmallSize;
  {
    Bench b;
    (void)b.send_files(big, false, kBigFile);
    const double off = b.send_files(big, false, kBigFile);
    const double on = b.send_files(big, true, kBigFile);
    const double link = b.link_stream({big}, kBigFile);
    const double tcp = tcp_copy({big}, kBigFile);
    report("one file of 1 GiB", 1, kBigFile, off, on, link, tcp);
  }
  {
    Bench b;
    (void)b.send_files(dir / "many", false, small_bytes);
    const double off = b.send_files(dir / "many", false, small_bytes);
    const double on = b.send_files(dir / "many", true, small_bytes);
    const double link = b.link_stream(small, small_bytes);
    const double tcp = tcp_copy(small, small_bytes);
    report("20,000 files of 4 KiB", kSmallFiles, kSmallSize, off, on, link, tcp);
  }
  fs::remove_all(dir);
  return 0;
}
