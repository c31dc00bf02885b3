// Receiving offers over real QUIC on loopback: the real sender's files placed, marked and timed;
// a scripted sender for the writer's cases (resume, a wrong digest, an empty file, extreme
// times), the refusals, a paused offer beside another computer's, clipboard files handed on,
// and what a held offer, a cancel with no task left and a finished offer do to the connection.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/recv.hpp"
#include "files/send.hpp"
#include "files/wire_stream.hpp"
#include "kr_files/sha256.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_test/files_peer.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/quic_pair.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/test_seats.hpp"
#include "kr_test/tmpfs.hpp"

namespace korvaned::files::recv::recv_test {
namespace {

namespace quic = kr_link::quic;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using B = std::vector<std::uint8_t>;
using engine::testing::seat;
using kr_test::IoThread;
using kr_test::open_tls;
using wire::FilesFrame;

constexpr auto kLimit = std::chrono::seconds(60);

using kr_test::pattern;
constexpr auto sha = kr_test::digest_of;

B read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return B(std::istreambuf_iterator<char>(in), {});
}

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 256> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The file's modification time as stat reads it, in seconds since 1970.
std::int64_t mtime_of(const fs::path& p) {
  return std::stoll(shell("stat -c %Y '" + p.string() + "'"));
}

// A scripted sender's end of one files connection.
struct Sender {
  quic::Connection conn;
  quic::SendStream send;
  std::optional<kr_rt::Receiver<wire::FrameRead>> frames;
};

struct Recv : ::testing::Test {
  IoThread loop;
  IoThread pool;
  quic::TlsContext sender_tls = open_tls();
  quic::TlsContext receiver_tls = open_tls();
  std::shared_ptr<quic::Endpoint> sender_ep = open();
  // One endpoint per sending computer: what arrives on it comes from that seat.
  std::shared_ptr<quic::Endpoint> from_laptop = open();
  std::shared_ptr<quic::Endpoint> from_desk = open();
  std::shared_ptr<kr_store::SharedRoster> roster = std::make_shared<kr_store::SharedRoster>();
  kr_test::TempDir temp{"korvane-recv"};
  fs::path dir = temp.path();
  fs::path downloads = dir / "downloads";
  std::atomic<std::uint64_t> free_bytes{std::uint64_t{1} << 50};
  std::shared_ptr<Transfers> transfers;
  std::mutex hook_mu;
  std::vector<std::pair<std::vector<fs::path>, kr_core::id::SeatId>> handed;

  ~Recv() override {
    sender_ep->close(0);
    from_laptop->close(0);
    from_desk->close(0);
    // The loops' tasks reach this fixture (the clipboard hook fills `handed`): they stop before
    // its members go.
    loop.stop();
    pool.stop();
  }

  std::shared_ptr<quic::Endpoint> open() {
    quic::EndpointOptions o;
    o.bind = asio::ip::make_address("127.0.0.1");
    auto ep = quic::Endpoint::open(loop.io.get_executor(), o);
    EXPECT_TRUE(ep.ok());
    return *ep;
  }

  void SetUp() override {
    roster->roster.peers.push_back(kr_store::PeerRecord{
        seat(1), kr_core::id::SeatName::parse("laptop").value(), kr_core::Platform::Linux,
        kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    roster->roster.peers.push_back(kr_store::PeerRecord{
        seat(2), kr_core::id::SeatName::parse("desk").value(), kr_core::Platform::Linux,
        kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    Transfers::Setup setup{roster, downloads,
                           [this](const fs::path&) -> kr_core::Result<std::uint64_t, std::string> {
                             return free_bytes.load();
                           },
                           [] { return std::chrono::steady_clock::now(); }};
    transfers = std::make_shared<Transfers>(
        std::move(setup), Transfers::Sending{nullptr, pool.io.get_executor(), {}});
    ReceiveTimes times;
    times.let_close = 2s;
    times.hold = 600s;
    transfers->set_receive_times(times);
    transfers->set_clipboard_hook(
        [this](std::vector<fs::path> paths, const kr_core::id::SeatId& s) {
          std::lock_guard lock(hook_mu);
          handed.emplace_back(std::move(paths), s);
        });
    serve(from_laptop, seat(1));
    serve(from_desk, seat(2));
  }

  // Hands every connection that reaches `ep` to the receiver as one from `who`.
  void serve(std::shared_ptr<quic::Endpoint> ep, kr_core::id::SeatId who) {
    asio::co_spawn(
        loop.io,
        [](std::shared_ptr<quic::Endpoint> ep, quic::TlsContext tls, kr_core::id::SeatId who,
           std::shared_ptr<Transfers> transfers) -> asio::awaitable<void> {
          auto [tx, rx] = kr_rt::make_queue<kr_link::net::FileConnection>(16);
          asio::co_spawn(co_await asio::this_coro::executor,
                         take_connections(std::move(rx), transfers), asio::detached);
          for (;;) {
            auto c = co_await kr_test::accept_connection(
                *ep, tls, quic::link_transport(std::chrono::seconds(30)));
            if (!c) co_return;
            (void)tx.try_send(kr_link::net::FileConnection{*c, who});
          }
        }(std::move(ep), receiver_tls, who, transfers),
        asio::detached);
  }

  std::shared_ptr<kr_test::DirectFilesDialer> dialer_to(const quic::Endpoint& ep) {
    auto d = std::make_shared<kr_test::DirectFilesDialer>();
    d->from = sender_ep;
    d->to = ep.local_endpoint();
    d->key = receiver_tls.identity->public_key();
    d->tls = sender_tls;
    return d;
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return kr_test::run_awaitable(loop.io.get_executor(), std::move(a), kLimit);
  }

  // Dials as a scripted sender and writes the offer.
  Sender offer(const FilesFrame::Offer& o, const quic::Endpoint& to) {
    auto dialer = dialer_to(to);
    return run([](std::shared_ptr<kr_test::DirectFilesDialer> d,
                  FilesFrame::Offer o) -> asio::awaitable<Sender> {
      auto c = co_await d->dial(seat(9));
      EXPECT_TRUE(c.ok());
      Sender s;
      s.conn = *c;
      auto bi = s.conn.open_bi();
      EXPECT_TRUE(bi.ok());
      s.send = bi->send;
      const FilesFrame frame = o;
      EXPECT_TRUE((co_await wire::write_frame(s.send, frame)).ok());
      auto [tx, rx] = kr_rt::make_queue<wire::FrameRead>(wire::kFrameQueue);
      asio::co_spawn(co_await asio::this_coro::executor,
                     wire::read_frames(std::move(bi->recv), std::move(tx), s.conn), asio::detached);
      s.frames.emplace(std::move(rx));
      co_return s;
    }(std::move(dialer), o));
  }
  Sender offer(const FilesFrame::Offer& o) { return offer(o, *from_laptop); }

  // The next frame the receiver wrote; none once its stream ended.
  std::optional<FilesFrame> frame(Sender& s) {
    return run([](Sender& s) -> asio::awaitable<std::optional<FilesFrame>> {
      auto r = co_await s.frames->async_recv();
      if (!r || !r->ok()) co_return std::nullopt;
      co_return **r;
    }(s));
  }

  // How a scripted file stream ends after what it carries: finished, left open, or with byte
  // after byte more until a write fails.
  enum class StreamEnd { finished, open, surplus };

  // Writes one file stream: the first `header_bytes` of its header (naming offer `id`), the
  // bytes, `tail` (the digest or a piece of it), then its end. The error that stopped a write;
  // none when every write went.
  std::optional<quic::StreamError> write_stream(Sender& s, const kr_core::files::OfferId& id,
                                                std::uint32_t index, std::uint64_t first, B bytes,
                                                B tail, StreamEnd end,
                                                std::size_t header_bytes = kHeaderBytes) {
    return run([](Sender& s, kr_core::files::OfferId id, std::uint32_t index, std::uint64_t first,
                  B bytes, B tail, StreamEnd end,
                  std::size_t header_bytes) -> asio::awaitable<std::optional<quic::StreamError>> {
      auto st = co_await s.conn.open_uni();
      EXPECT_TRUE(st.ok());
      if (!st.ok()) co_return std::nullopt;
      B head(kHeaderBytes);
      std::copy(id.bytes().begin(), id.bytes().end(), head.begin());
      for (int i = 0; i < 4; ++i) head[16 + i] = static_cast<std::uint8_t>(index >> (8 * i));
      for (int i = 0; i < 8; ++i) head[20 + i] = static_cast<std::uint8_t>(first >> (8 * i));
      head.resize(header_bytes);
      for (const B* piece : {&head, &bytes, &tail}) {
        if (piece->empty()) continue;
        if (auto w = co_await st->write(*piece); !w.ok()) co_return w.error();
      }
      if (end == StreamEnd::finished) (void)st->finish();
      while (end == StreamEnd::surplus) {
        if (auto w = co_await st->write(B(4096, 0x55)); !w.ok()) co_return w.error();
      }
      co_return std::nullopt;
    }(s, id, index, first, std::move(bytes), std::move(tail), end, header_bytes));
  }

  // Writes one file stream: header, bytes, digest; finished unless `open_end`.
  void stream(Sender& s, const kr_core::files::OfferId& id, std::uint32_t index,
              std::uint64_t first, B bytes, std::optional<Digest> digest, bool open_end = false) {
    const auto failed = write_stream(s, id, index, first, std::move(bytes),
                                     digest ? B(digest->begin(), digest->end()) : B{},
                                     open_end ? StreamEnd::open : StreamEnd::finished);
    EXPECT_FALSE(failed) << failed->message();
  }

  // The close code the scripted sender's connection ended with (9999: not an application's).
  std::uint64_t closed_with(Sender& s) {
    return run([](Sender& s) -> asio::awaitable<std::uint64_t> {
      const auto r = co_await s.conn.closed();
      co_return r.kind == quic::CloseReason::Kind::PeerApplication ? r.code : 9999;
    }(s));
  }

  std::optional<kr_api::TransferView> view(const kr_core::files::OfferId& id) {
    for (auto& v : transfers->views()) {
      if (v.id == id.to_hex()) return v;
    }
    return std::nullopt;
  }

  // Waits until the entry's state is `state`; the view then.
  kr_api::TransferView until(const kr_core::files::OfferId& id, TransferState state) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      auto v = view(id);
      if (v && v->state == state) return *v;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the entry never became " << static_cast<int>(state)
                      << (v ? fmt::format(" (it is {}: {})", static_cast<int>(v->state),
                                          v->detail.value_or(""))
                            : std::string(" (none)"));
        std::abort();
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  fs::path laptop_folder() const { return downloads / "Korvane" / "laptop"; }
  fs::path staging_of(const kr_core::files::OfferId& id) const {
    return laptop_folder() / ".korvane-incoming" / id.to_hex();
  }
};

kr_core::files::OfferId new_id() {
  std::array<std::uint8_t, 16> b{};
  randombytes_buf(b.data(), b.size());
  return kr_core::files::OfferId(b);
}

FilesFrame::Offer one_file(const std::string& name, std::uint64_t size, std::int64_t mtime = 0,
                           std::uint8_t flags = 0) {
  FilesFrame::Offer o;
  o.id = new_id();
  o.flags = flags;
  o.total = size;
  o.items.push_back(wire::OfferItem{0, size, mtime, name});
  return o;
}

const FilesFrame::Accept* accept_of(const std::optional<FilesFrame>& f) {
  return f ? f->as<FilesFrame::Accept>() : nullptr;
}

TEST_F(Recv, TheRealSendersTreeIsPlacedMarkedTimedAndDone) {
  const fs::path src = dir / "src";
  fs::create_directories(src / "Letters" / "empty");
  const B a = pattern(300'000, 1);
  std::ofstream(src / "Letters" / "a.txt", std::ios::binary)
      .write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
  std::ofstream(src / "Letters" / "nothing.txt");
  ASSERT_EQ(
      0, ::system(("touch -d @1600000000 '" + (src / "Letters" / "a.txt").string() + "'").c_str()));

  // The sending computer's own list, dialing this receiver as seat 5.
  auto sender_transfers = std::make_shared<Transfers>(
      Transfers::Setup{std::make_shared<kr_store::SharedRoster>(),
                       dir / "unused",
                       {},
                       [] { return std::chrono::steady_clock::now(); }},
      Transfers::Sending{dialer_to(*from_laptop), pool.io.get_executor(), {}});
  sender_transfers->set_peer(seat(5), engine::FilesPeer::Files);
  auto planned = kr_files::plan::plan({src / "Letters"}, true, 0);
  auto plan = std::make_shared<const kr_files::plan::OfferPlan>(
      std::get<kr_files::plan::OfferPlan>(std::move(planned)));
  auto [tx, rx] = kr_rt::make_queue<TransferControl>(4);
  const TransferKey key{true, plan->id, seat(5)};
  NewTransfer n;
  n.key = key;
  n.total = plan->total;
  n.control = tx;
  sender_transfers->add(std::move(n));
  auto sent = asio::co_spawn(loop.io, send::run_offer(sender_transfers, plan, std::move(rx), key),
                             asio::use_future);

  const auto done = until(plan->id, TransferState::done);
  ASSERT_EQ(sent.wait_for(kLimit), std::future_status::ready);
  const fs::path placed = laptop_folder() / "Letters";
  EXPECT_EQ(done.placed, placed.string());
  EXPECT_EQ(done.done, a.size());
  EXPECT_EQ(read_all(placed / "a.txt"), a);
  EXPECT_TRUE(fs::is_regular_file(placed / "nothing.txt"));
  EXPECT_EQ(fs::file_size(placed / "nothing.txt"), 0u);
  EXPECT_TRUE(fs::is_directory(placed / "empty"));
  EXPECT_EQ(mtime_of(placed / "a.txt"), 1600000000);
  EXPECT_EQ(
      shell("getfattr --only-values -n user.xdg.origin.url '" + (placed / "a.txt").string() + "'"),
      "korvane://" + seat(1).fingerprint() + "/");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(placed / "a.txt").permissions(), static_cast<fs::perms>(0666 & ~mask));
  // Nothing of the offer's staging is left.
  EXPECT_FALSE(fs::exists(staging_of(plan->id)));
  const auto out = sender_transfers->views();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].state, TransferState::done);
}

// One file through a scripted sender: what the writer makes of it.
struct WriterCase {
  const char* what;
  std::uint64_t size;
  std::int64_t mtime;
  bool wrong_digest;
  TransferState ends;
  std::optional<std::int64_t> time;  // none: the time of writing stays
};

struct Writer : Recv, ::testing::WithParamInterface<WriterCase> {};

TEST_P(Writer, OneFile) {
  const WriterCase& c = GetParam();
  const auto started = std::chrono::system_clock::now();
  const auto o = one_file("one.bin", c.size, c.mtime);
  Sender s = offer(o);
  const auto accepted = frame(s);
  ASSERT_TRUE(accept_of(accepted));
  EXPECT_TRUE(accept_of(accepted)->entries.empty());
  const B bytes = pattern(c.size, 3);
  Digest digest = sha(bytes);
  if (c.wrong_digest) digest[0] ^= 1;
  stream(s, o.id, 0, 0, bytes, digest);
  const auto v = until(o.id, c.ends);
  const fs::path placed = laptop_folder() / "one.bin";
  if (c.ends == TransferState::failed) {
    EXPECT_EQ(v.detail, "the bytes of \"one.bin\" do not match their hash, so it was deleted");
    const auto f = frame(s);
    ASSERT_TRUE(f && f->as<FilesFrame::Failed>());
    EXPECT_EQ(f->as<FilesFrame::Failed>()->detail, *v.detail);
    EXPECT_EQ(closed_with(s), kGaveUp);
    EXPECT_FALSE(fs::exists(placed));
    EXPECT_FALSE(fs::exists(staging_of(o.id)));
    return;
  }
  const auto f = frame(s);
  ASSERT_TRUE(f && f->as<FilesFrame::Done>());
  EXPECT_EQ(read_all(placed), bytes);
  if (c.time) {
    EXPECT_EQ(mtime_of(placed), *c.time);
  } else {
    const auto written =
        std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count();
    EXPECT_GE(mtime_of(placed), written - 1);
  }
  s.conn.close(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Writer,
    ::testing::Values(
        WriterCase{"plain", 70'000, 1'700'000'000, false, TransferState::done, 1'700'000'000},
        WriterCase{"empty", 0, 1'000, false, TransferState::done, 1'000},
        WriterCase{"wrong_digest", 5'000, 0, true, TransferState::failed, std::nullopt},
        WriterCase{"before_1970", 1, -86'400, false, TransferState::done, -86'400},
        WriterCase{"before_1601", 1, -11'644'473'601, false, TransferState::done, 0},
        WriterCase{"exactly_1601", 1, -11'644'473'600, false, TransferState::done, std::nullopt},
        // Beyond what any file time holds: the file still arrives.
        WriterCase{"far_future", 1, INT64_MAX, false, TransferState::done, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Recv, AnInterruptedFileResumesFromTheBytesHeld) {
  const B bytes = pattern(200'000, 9);
  const auto o = one_file("big.bin", bytes.size(), 1'650'000'000);
  {
    Sender s = offer(o);
    ASSERT_TRUE(accept_of(frame(s)));
    stream(s, o.id, 0, 0, B(bytes.begin(), bytes.begin() + 120'000), std::nullopt, true);
    // The bytes reach the part file before the connection goes.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (view(o.id)->done < 120'000 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    s.conn.close(0);
    const auto v = until(o.id, TransferState::waiting);
    EXPECT_EQ(v.detail, "interrupted: it goes on when laptop sends again");
  }
  // The staging stays; the wait for the writer to let go of it is over once the part is whole.
  const fs::path part = staging_of(o.id) / "0.part";
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while ((!fs::exists(part) || fs::file_size(part) != 120'000) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(fs::file_size(part), 120'000u);

  Sender again = offer(o);
  const auto accepted = frame(again);
  ASSERT_TRUE(accept_of(accepted));
  EXPECT_EQ(accept_of(accepted)->entries, (std::vector<wire::AcceptEntry>{{0, 120'000}}));
  EXPECT_EQ(view(o.id)->done, 120'000u);
  stream(again, o.id, 0, 120'000, B(bytes.begin() + 120'000, bytes.end()), sha(bytes));
  const auto f = frame(again);
  ASSERT_TRUE(f && f->as<FilesFrame::Done>());
  until(o.id, TransferState::done);
  EXPECT_EQ(read_all(laptop_folder() / "big.bin"), bytes);
  EXPECT_EQ(mtime_of(laptop_folder() / "big.bin"), 1'650'000'000);
  again.conn.close(0);
}

TEST_F(Recv, AStreamFromAnotherByteThanHeldFailsTheOffer) {
  const auto o = one_file("f.bin", 1'000);
  Sender s = offer(o);
  ASSERT_TRUE(accept_of(frame(s)));
  stream(s, o.id, 0, 10, pattern(990, 1), std::nullopt);
  const auto v = until(o.id, TransferState::failed);
  EXPECT_EQ(v.detail, "\"f.bin\" was sent from byte 10, where this computer has 0");
  EXPECT_EQ(closed_with(s), kGaveUp);
}

// Streams that break the offer's rules: each fails the offer with the entry's text, a failed
// frame that says the same, the connection closed with 21 and the staging discarded. The offer
// is a file of 5,000 bytes (index 0), an empty folder (index 1) and a file of 10 bytes (index 2),
// which the streams below never reach.
struct BadStream {
  std::uint32_t index = 0;
  bool other_offer = false;
  std::size_t header = kHeaderBytes;  // header bytes sent
  std::size_t bytes = 5'000;          // file bytes sent
  std::size_t digest = 32;            // digest bytes sent
  Recv::StreamEnd end = Recv::StreamEnd::finished;
};

struct StreamFailure {
  const char* what;
  std::vector<BadStream> streams;
  std::string detail;
  bool late_header = false;  // a header deadline of a second
};

struct StreamFailures : Recv, ::testing::WithParamInterface<StreamFailure> {};

TEST_P(StreamFailures, FailTheOffer) {
  const StreamFailure& c = GetParam();
  if (c.late_header) {
    ReceiveTimes times = transfers->receive_times();
    times.header = 1s;
    transfers->set_receive_times(times);
  }
  FilesFrame::Offer o = one_file("a.bin", 5'000);
  o.items.push_back(wire::OfferItem{1, 0, 0, "empty"});
  o.items.push_back(wire::OfferItem{0, 10, 0, "b.bin"});
  o.total += 10;
  Sender s = offer(o);
  ASSERT_TRUE(accept_of(frame(s)));
  const B bytes = pattern(5'000, 6);
  const Digest digest = sha(bytes);
  for (const BadStream& b : c.streams) {
    const auto id = b.other_offer ? new_id() : o.id;
    const B sent(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(b.bytes));
    const B tail(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(b.digest));
    const auto failed = write_stream(s, id, b.index, 0, sent, tail, b.end, b.header);
    if (b.end == StreamEnd::surplus) {
      // The receiver stopped the stream while the connection was still up: the sender's writes
      // go on until the stream closes on the stop, and then fail with the receiver's code.
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->kind, quic::StreamError::Kind::Stopped) << failed->message();
      EXPECT_EQ(failed->code, kStopSurplus);
    } else {
      EXPECT_FALSE(failed) << failed->message();
    }
  }
  const auto v = until(o.id, TransferState::failed);
  EXPECT_EQ(v.detail, c.detail);
  const auto f = frame(s);
  ASSERT_TRUE(f && f->as<FilesFrame::Failed>());
  EXPECT_EQ(f->as<FilesFrame::Failed>()->detail, c.detail);
  EXPECT_EQ(closed_with(s), kGaveUp);
  EXPECT_FALSE(fs::exists(staging_of(o.id)));
  EXPECT_FALSE(fs::exists(laptop_folder() / "a.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamFailures,
    ::testing::Values(
        StreamFailure{
            "index_past_the_items", {{.index = 3}}, "a stream named no file of this offer"},
        StreamFailure{"a_folders_index", {{.index = 1}}, "a stream named no file of this offer"},
        StreamFailure{
            "another_offers_id", {{.other_offer = true}}, "a stream named no file of this offer"},
        StreamFailure{"the_same_file_twice", {{}, {}}, "\"a.bin\" came twice"},
        StreamFailure{"a_late_header",
                      {{.header = 10, .bytes = 0, .digest = 0, .end = Recv::StreamEnd::open}},
                      "a file's header did not come in time",
                      true},
        StreamFailure{"ended_in_the_header",
                      {{.header = 10, .bytes = 0, .digest = 0}},
                      "a file came without its header"},
        StreamFailure{"ended_before_its_size",
                      {{.bytes = 4'999, .digest = 0}},
                      "a file ended before its size"},
        StreamFailure{"ended_without_its_hash", {{.digest = 0}}, "a file ended without its hash"},
        StreamFailure{"ended_in_its_hash", {{.digest = 31}}, "a file ended without its hash"},
        StreamFailure{"a_byte_after_the_hash",
                      {{.end = Recv::StreamEnd::surplus}},
                      "more bytes came than the offer declared, so the transfer was stopped"}),
    [](const auto& info) { return std::string(info.param.what); });

// Offers refused before anything is recorded: what the sender reads.
struct Refusal {
  const char* what;
  std::string path;
  std::uint8_t flags;
  bool clipboard_on;
  int from;  // 1 laptop (paired), 0 an unknown computer
  wire::RefuseReason reason;
  std::string detail;
};

struct Refused : Recv, ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, Offer) {
  const Refusal& r = GetParam();
  if (r.from == 0) roster->roster.peers.erase(roster->roster.peers.begin());
  transfers->set_flags(false, r.clipboard_on);
  const auto o = one_file(r.path, 3, 0, r.flags);
  Sender s = offer(o);
  const auto f = frame(s);
  ASSERT_TRUE(f && f->as<FilesFrame::Refuse>());
  EXPECT_EQ(f->as<FilesFrame::Refuse>()->reason, r.reason);
  EXPECT_EQ(f->as<FilesFrame::Refuse>()->detail, r.detail);
  s.conn.close(0);
  EXPECT_FALSE(view(o.id).has_value());
  EXPECT_FALSE(fs::exists(downloads / "Korvane"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(Refusal{"bad_name", "what?.txt", 0, true, 1, wire::RefuseReason::NotTaken,
                              "\"what?.txt\" holds the character '?'"},
                      Refusal{"not_paired", "a.txt", 0, true, 0, wire::RefuseReason::FilesOff,
                              "files from this computer are off there"},
                      Refusal{"clipboard_off", "a.txt", 1, false, 1, wire::RefuseReason::Declined,
                              "the shared clipboard is off there"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Recv, NoRoomIsRefusedWithTheSizes) {
  free_bytes = 1'073'741'824 + 99;
  const auto o = one_file("f.bin", 100);
  Sender s = offer(o);
  const auto f = frame(s);
  ASSERT_TRUE(f && f->as<FilesFrame::Refuse>());
  EXPECT_EQ(f->as<FilesFrame::Refuse>()->reason, wire::RefuseReason::NoRoom);
  EXPECT_EQ(f->as<FilesFrame::Refuse>()->detail, "1.1 GB needed with 1 GB to spare, 1.1 GB free");
  const auto v = until(o.id, TransferState::failed);
  EXPECT_EQ(v.detail, "no room for them: 1.1 GB needed with 1 GB to spare, 1.1 GB free");
  EXPECT_FALSE(fs::exists(staging_of(o.id)));
}

TEST_F(Recv, APausedOfferHoldsUpNoOtherComputersOffer) {
  const auto slow = one_file("slow.bin", 100'000);
  Sender a = offer(slow);
  ASSERT_TRUE(accept_of(frame(a)));
  // Half a file: its writer waits for the rest while holding its offer's staging.
  stream(a, slow.id, 0, 0, pattern(50'000, 1), std::nullopt, true);
  EXPECT_EQ(transfers->apply_verb(slow.id.to_hex(), engine::TransferVerb::Pause),
            kr_api::Response(kr_api::Response::Done{"paused here; it goes on when you resume it"}));
  const auto p = frame(a);
  ASSERT_TRUE(p && p->as<FilesFrame::Pause>());
  EXPECT_EQ(p->as<FilesFrame::Pause>()->value, 1);
  until(slow.id, TransferState::paused);

  const auto quick = one_file("quick.bin", 4'000);
  Sender b = offer(quick, *from_desk);
  ASSERT_TRUE(accept_of(frame(b)));
  const B bytes = pattern(4'000, 7);
  stream(b, quick.id, 0, 0, bytes, sha(bytes));
  const auto f = frame(b);
  ASSERT_TRUE(f && f->as<FilesFrame::Done>());
  until(quick.id, TransferState::done);
  EXPECT_EQ(read_all(downloads / "Korvane" / "desk" / "quick.bin"), bytes);
  EXPECT_EQ(view(slow.id)->state, TransferState::paused);
  a.conn.close(20);
  b.conn.close(0);
  const auto v = until(slow.id, TransferState::cancelled);
  EXPECT_EQ(v.detail, "cancelled on laptop");
}

TEST_F(Recv, ClipboardFilesAreHandedOnWithTheSender) {
  transfers->set_flags(false, true);
  const auto o = one_file("clip.txt", 5, 0, 1);
  Sender s = offer(o);
  ASSERT_TRUE(accept_of(frame(s)));
  const B bytes = pattern(5, 2);
  stream(s, o.id, 0, 0, bytes, sha(bytes));
  const auto f = frame(s);
  ASSERT_TRUE(f && f->as<FilesFrame::Done>());
  until(o.id, TransferState::done);
  const fs::path placed = laptop_folder() / ".korvane-clipboard" / o.id.to_hex() / "clip.txt";
  EXPECT_EQ(read_all(placed), bytes);
  // The hand-over follows the done state: wait for it.
  for (auto give_up = std::chrono::steady_clock::now() + kLimit;
       std::chrono::steady_clock::now() < give_up;) {
    {
      std::lock_guard lock(hook_mu);
      if (!handed.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(hook_mu);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].first, std::vector<fs::path>{placed});
  EXPECT_EQ(handed[0].second, seat(1));
  s.conn.close(0);
}

// A clipboard offer this large waits to be fetched: how the sender's close ends it.
TEST_F(Recv, OnlyTheSendersCancelTakesAHeldOfferBack) {
  transfers->set_flags(false, true);
  const auto o = one_file("big.iso", kHoldAbove + 1, 0, 1);
  {
    Sender s = offer(o);
    const auto v = until(o.id, TransferState::held);
    EXPECT_EQ(v.detail, "268 MB on laptop's clipboard: fetch them to paste them here");
    s.conn.close(0);
    const auto w = until(o.id, TransferState::waiting);
    EXPECT_EQ(w.detail, "interrupted: it goes on when laptop sends again");
  }
  ASSERT_TRUE(fs::exists(laptop_folder() / ".korvane-clipboard" / o.id.to_hex() /
                         ".korvane-incoming" / o.id.to_hex()));
  // The retry is held again, and a cancel there takes it back.
  Sender again = offer(o);
  until(o.id, TransferState::held);
  again.conn.close(kCancelled);
  const auto c = until(o.id, TransferState::cancelled);
  EXPECT_EQ(c.detail, "laptop took them back");
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  const fs::path staging =
      laptop_folder() / ".korvane-clipboard" / o.id.to_hex() / ".korvane-incoming" / o.id.to_hex();
  while (fs::exists(staging) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(fs::exists(staging));
}

// A held clipboard offer's endings, with its one file already staged whole (a sparse file) so
// that a fetch has nothing left to move: fetched with room, fetched without, cancelled here,
// and never fetched before the hold ran out.
struct HeldEnding {
  const char* what;
  std::optional<TransferVerb> verb;  // none: nobody does anything
  std::string answer;                // the verb's answer
  std::uint64_t free_at_fetch;       // the bytes free once it is held
  TransferState ends;
  std::optional<std::string> detail;          // the entry's
  std::optional<wire::RefuseReason> refused;  // none: accepted and done
  std::string refusal;
};

struct HeldEndings : Recv, ::testing::WithParamInterface<HeldEnding> {};

TEST_P(HeldEndings, End) {
  const HeldEnding& c = GetParam();
  ReceiveTimes times = transfers->receive_times();
  // Never fetched, the hold runs out within the test: long enough for the held state to be
  // seen first on a loaded machine. With a verb, the 600 s stand.
  if (!c.verb) times.hold = 3s;
  transfers->set_receive_times(times);
  transfers->set_flags(false, true);
  const std::uint64_t size = kHoldAbove + 1;
  const auto o = one_file("big.iso", size, 0, 1);
  const auto destination =
      peer_folder(downloads, "laptop").inside(std::string(kClipboardFolder)).inside(o.id.to_hex());
  {
    std::mutex lock;
    auto staged = kr_files::stage::prepare(destination, lock, stage_offer(o));
    ASSERT_TRUE(staged.ok()) << staged.error();
    const fs::path ok = staged->folder / kr_files::stage::ok_name(0);
    std::ofstream(ok).close();
    fs::resize_file(ok, size);
  }
  const fs::path staging = destination.path() / ".korvane-incoming" / o.id.to_hex();
  ASSERT_TRUE(fs::exists(staging));

  const auto offered = std::chrono::steady_clock::now();
  Sender s = offer(o);
  const auto held = until(o.id, TransferState::held);
  EXPECT_EQ(held.detail, "268 MB on laptop's clipboard: fetch them to paste them here");
  free_bytes = c.free_at_fetch;
  if (c.verb) {
    EXPECT_EQ(transfers->apply_verb(o.id.to_hex(), *c.verb),
              kr_api::Response(kr_api::Response::Done{c.answer}));
  }
  const auto f = frame(s);
  ASSERT_TRUE(f);
  if (c.refused) {
    ASSERT_TRUE(f->as<FilesFrame::Refuse>());
    EXPECT_EQ(f->as<FilesFrame::Refuse>()->reason, *c.refused);
    EXPECT_EQ(f->as<FilesFrame::Refuse>()->detail, c.refusal);
    if (!c.verb) {
      EXPECT_GE(std::chrono::steady_clock::now() - offered, times.hold);
    }
  } else {
    ASSERT_TRUE(accept_of(f));
    EXPECT_EQ(accept_of(f)->entries, (std::vector<wire::AcceptEntry>{{0, size}}));
    const auto done = frame(s);
    ASSERT_TRUE(done && done->as<FilesFrame::Done>());
  }
  const auto v = until(o.id, c.ends);
  EXPECT_EQ(v.detail, c.detail);
  EXPECT_FALSE(fs::exists(staging));
  const fs::path placed = destination.path() / "big.iso";
  EXPECT_EQ(fs::exists(placed), c.ends == TransferState::done);
  if (c.ends == TransferState::done) {
    EXPECT_EQ(fs::file_size(placed), size);
    EXPECT_EQ(v.done, size);
  }
  s.conn.close(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldEndings,
    ::testing::Values(HeldEnding{"fetched", TransferVerb::Resume,
                                 "fetching; the files go on the clipboard once they are here",
                                 std::uint64_t{1} << 50, TransferState::done, std::nullopt,
                                 std::nullopt, ""},
                      HeldEnding{"fetched_without_room", TransferVerb::Resume,
                                 "fetching; the files go on the clipboard once they are here",
                                 500'000'000, TransferState::failed,
                                 "no room for them: 1.1 GB needed with 1 GB to spare, 500 MB free",
                                 wire::RefuseReason::NoRoom,
                                 "1.1 GB needed with 1 GB to spare, 500 MB free"},
                      HeldEnding{"cancelled", TransferVerb::Cancel, "cancelled on both computers",
                                 std::uint64_t{1} << 50, TransferState::cancelled, std::nullopt,
                                 wire::RefuseReason::Declined, "nobody fetched them there"},
                      HeldEnding{"never_fetched", std::nullopt, "", std::uint64_t{1} << 50,
                                 TransferState::cancelled, std::nullopt,
                                 wire::RefuseReason::Declined, "nobody fetched them there"}),
    [](const auto& info) { return std::string(info.param.what); });

// A volume that fills up while a file comes: the entry, the sender and the log say why, and
// nothing of the offer is left in its staging.
TEST_F(Recv, AFullDiskSaysWhyTheFileCouldNotBeWritten) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  fs::create_directories(downloads);
  kr_test::Tmpfs small(downloads, 1 << 20, ::getuid(), ::getgid());
  ASSERT_TRUE(small.mounted()) << "no tmpfs could be mounted: " << small.error();
  kr_link::testing::LogCapture log;
  const B bytes = pattern(4 << 20, 5);
  const auto o = one_file("big.bin", bytes.size());
  Sender s = offer(o);
  ASSERT_TRUE(accept_of(frame(s)));
  // Its writes may meet the connection's end: the receiver stops reading once the file fails.
  const Digest digest = sha(bytes);
  (void)write_stream(s, o.id, 0, 0, bytes, B(digest.begin(), digest.end()), StreamEnd::finished);
  const std::string why =
      (staging_of(o.id) / "0.part").string() + " cannot be written: No space left on device";
  const auto v = until(o.id, TransferState::failed);
  EXPECT_EQ(v.detail, why);
  const auto f = frame(s);
  ASSERT_TRUE(f && f->as<FilesFrame::Failed>());
  EXPECT_EQ(f->as<FilesFrame::Failed>()->detail, why);
  EXPECT_EQ(closed_with(s), kGaveUp);
  EXPECT_FALSE(fs::exists(staging_of(o.id)));
  const auto lines = log.lines_of(std::string(kLogTarget));
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "WARNING " + std::string(kLogTarget) + ": files from laptop did not come: " + why),
      lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(Recv, CancellingSixteenLeftWaitingLetsTheNextOfferIn) {
  std::vector<FilesFrame::Offer> left;
  for (int i = 0; i < 16; ++i) {
    left.push_back(one_file(fmt::format("f{}.bin", i), 10));
    Sender s = offer(left.back());
    ASSERT_TRUE(accept_of(frame(s)));
    s.conn.close(0);
    until(left.back().id, TransferState::waiting);
  }
  const auto next = one_file("next.bin", 10);
  {
    Sender s = offer(next);
    const auto f = frame(s);
    ASSERT_TRUE(f && f->as<FilesFrame::Refuse>());
    EXPECT_EQ(f->as<FilesFrame::Refuse>()->detail,
              "16 unfinished transfers from this computer are there already: finish or cancel "
              "some first");
    s.conn.close(0);
  }
  EXPECT_EQ(transfers->apply_verb(left[3].id.to_hex(), engine::TransferVerb::Cancel),
            kr_api::Response(kr_api::Response::Done{"cancelled on both computers"}));
  EXPECT_EQ(view(left[3].id)->state, TransferState::cancelled);
  const fs::path staging = staging_of(left[3].id);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (fs::exists(staging) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(staging_of(left[4].id)));
  // The cancelled offer stays refused; the next one now comes in.
  {
    Sender s = offer(left[3]);
    const auto f = frame(s);
    ASSERT_TRUE(f && f->as<FilesFrame::Refuse>());
    EXPECT_EQ(f->as<FilesFrame::Refuse>()->detail, "it was cancelled on this computer");
    s.conn.close(0);
  }
  Sender s = offer(next);
  ASSERT_TRUE(accept_of(frame(s)));
  s.conn.close(0);
}

TEST_F(Recv, AnOfferReceivedBeforeIsDoneAtOnceAndItsConnectionClosedWithZero) {
  const auto o = one_file("twice.txt", 3);
  const B bytes = pattern(3, 4);
  {
    Sender s = offer(o);
    ASSERT_TRUE(accept_of(frame(s)));
    stream(s, o.id, 0, 0, bytes, sha(bytes));
    const auto f = frame(s);
    ASSERT_TRUE(f && f->as<FilesFrame::Done>());
    s.conn.close(0);
  }
  until(o.id, TransferState::done);
  Sender again = offer(o);
  const auto accepted = frame(again);
  ASSERT_TRUE(accept_of(accepted));
  EXPECT_EQ(accept_of(accepted)->entries, (std::vector<wire::AcceptEntry>{{0, 3}}));
  const auto f = frame(again);
  ASSERT_TRUE(f && f->as<FilesFrame::Done>());
  // This sender never closes: the receiver lets go of the connection itself.
  EXPECT_EQ(closed_with(again), kFinished);
  EXPECT_FALSE(fs::exists(laptop_folder() / "twice (2).txt"));
}

}  // namespace
}  // namespace korvaned::files::recv::recv_test
