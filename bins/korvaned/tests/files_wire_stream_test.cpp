// The frame reader on a real files connection over loopback QUIC: what its queue receives for
// whole frames, for each way a stream can break, when the connection closes under it, when its
// consumer is slow and when its consumer leaves.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "files/wire_stream.hpp"
#include "kr_link/quic/endpoint.hpp"
#include "kr_link/quic/tls_config.hpp"
#include "kr_link/quic/transport_settings.hpp"
#include "kr_test/quic_pair.hpp"

namespace korvaned::files::wire::reader_test {
namespace {

namespace quic = kr_link::quic;
using B = std::vector<std::uint8_t>;

constexpr auto kLimit = std::chrono::seconds(60);

// One text per queue entry: the frame's kind, or "error: " and the failure's text.
std::string entry_text(const FrameRead& r) {
  if (!r.ok()) return "error: " + r.error();
  static constexpr const char* kNames[] = {"offer", "accept", "refuse", "pause", "done", "failed"};
  return kNames[r->value.index()];
}

using kr_test::IoThread;
using kr_test::open_tls;

// A files connection between two endpoints on 127.0.0.1, run by one io_context thread: the
// dialer writes the control stream, the listener's side runs the reader.
struct ReaderOverQuic : ::testing::Test {
  IoThread loop;
  asio::io_context& io = loop.io;
  quic::TlsContext dialer_tls = open_tls();
  quic::TlsContext listener_tls = open_tls();
  std::shared_ptr<quic::Endpoint> dialer_ep = open();
  std::shared_ptr<quic::Endpoint> listener_ep = open();
  quic::Connection dialer;
  quic::Connection listener;

  ~ReaderOverQuic() override {
    if (dialer.valid()) dialer.close(0);
    if (listener.valid()) listener.close(0);
  }

  std::shared_ptr<quic::Endpoint> open() {
    quic::EndpointOptions o;
    o.bind = asio::ip::make_address("127.0.0.1");
    auto ep = quic::Endpoint::open(io.get_executor(), o);
    EXPECT_TRUE(ep.ok());
    return *ep;
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return kr_test::run_awaitable(io.get_executor(), std::move(a), kLimit);
  }

  void connect() {
    auto both = [](ReaderOverQuic* t) -> asio::awaitable<bool> {
      auto transport = quic::link_transport(std::chrono::seconds(30));
      auto scfg = quic::server_config(t->listener_tls, transport);
      auto ccfg = quic::client_config(
          t->dialer_tls, quic::DialTarget::files(t->listener_tls.identity->public_key()),
          transport);
      if (!scfg.ok() || !ccfg.ok()) co_return false;
      auto dialed = t->dialer_ep->connect(t->listener_ep->local_endpoint(), *ccfg);
      if (!dialed.ok()) co_return false;
      t->dialer = *dialed;
      for (;;) {
        auto in = co_await t->listener_ep->accept();
        if (!in) co_return false;
        auto c = in->accept(*scfg);
        if (!c.ok()) co_return false;
        t->listener = *c;
        break;
      }
      // (co_await is kept out of larger expressions: g++ 12 mishandles temporaries around it.)
      const auto listener_up = co_await t->listener.handshake();
      const auto dialer_up = co_await t->dialer.handshake();
      co_return listener_up.ok() && dialer_up.ok();
    };
    ASSERT_TRUE(run(both(this)));
  }

  // Writes `bytes` on a new control stream (then finishes it, or closes the connection with
  // `close_code`) and gives what the reader's queue received, in order.
  std::vector<std::string> read_all(B bytes, std::optional<std::uint64_t> close_code = {}) {
    connect();
    auto go =
        [](ReaderOverQuic* t, B bytes,
           std::optional<std::uint64_t> close_code) -> asio::awaitable<std::vector<std::string>> {
      const auto ex = co_await asio::this_coro::executor;
      auto s = t->dialer.open_bi();
      EXPECT_TRUE(s.ok());
      const auto written = co_await s->send.write(bytes);
      EXPECT_TRUE(written.ok());
      auto accepted = co_await t->listener.accept_bi();
      EXPECT_TRUE(accepted.has_value());
      if (close_code) {
        t->dialer.close(*close_code);
        (void)co_await t->listener.closed();
      } else {
        EXPECT_TRUE(s->send.finish().ok());
      }
      auto [tx, rx] = kr_rt::make_queue<FrameRead>(kFrameQueue);
      asio::co_spawn(ex, read_frames(std::move(accepted->recv), std::move(tx), t->listener),
                     asio::detached);
      std::vector<std::string> got;
      for (;;) {
        const auto r = co_await rx.async_recv();
        if (!r) break;
        got.push_back(entry_text(*r));
      }
      co_return got;
    };
    return run(go(this, std::move(bytes), close_code));
  }
};

B frames(std::initializer_list<FilesFrame> list) {
  B out;
  for (const FilesFrame& f : list) {
    const B one = encode_record(f);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

B cat(B a, const B& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ReaderOverQuic, WholeFramesArriveInOrderAndTheEndClosesTheQueueQuietly) {
  const B bytes = frames({FilesFrame::Offer{{}, 0, 3, {{0, 3, 0, "a"}}}, FilesFrame::Accept{},
                          FilesFrame::Refuse{RefuseReason::NoRoom, "full"}, FilesFrame::Pause{1},
                          FilesFrame::Failed{"x"}, FilesFrame::Done{}});
  EXPECT_EQ(read_all(bytes),
            (std::vector<std::string>{"offer", "accept", "refuse", "pause", "failed", "done"}));
}

TEST_F(ReaderOverQuic, AnEmptyBodyAfterANonShortestZeroIsShort) {
  EXPECT_EQ(read_all(B{0x80, 0x00}),
            (std::vector<std::string>{"error: files frame: 0 bytes, need 1"}));
}

TEST_F(ReaderOverQuic, NineOpenLengthBytesAndTheEndIsAFrameCutShort) {
  EXPECT_EQ(read_all(cat(frames({FilesFrame::Done{}}), B(9, 0xff))),
            (std::vector<std::string>{"done", "error: the stream ended inside a frame"}));
}

TEST_F(ReaderOverQuic, TenOpenLengthBytesAreMalformed) {
  EXPECT_EQ(read_all(B(10, 0xff)),
            (std::vector<std::string>{
                "error: malformed message: failed to decode Protobuf message: invalid varint"}));
}

TEST_F(ReaderOverQuic, ALengthOverTheLimitFailsBeforeItsBody) {
  // 4,194,369 with no body behind it: the reader must not wait for one.
  EXPECT_EQ(
      read_all(B{0xc1, 0x80, 0x80, 0x02}),
      (std::vector<std::string>{"error: files frame: 4194369 bytes, at most 4194368 allowed"}));
}

TEST_F(ReaderOverQuic, ABodyOfTheLimitIsReadWhole) {
  // A done kind byte and 4,194,367 more: read whole, then refused by its layout.
  B bytes{0xc0, 0x80, 0x80, 0x02, 5};
  bytes.resize(4 + 4'194'368, 0);
  EXPECT_EQ(read_all(bytes), (std::vector<std::string>{"error: bad field done"}));
}

TEST_F(ReaderOverQuic, ABodyCutByTheEndSaysHowMuchCame) {
  EXPECT_EQ(read_all(B{5, 6, 'a', 'b'}),
            (std::vector<std::string>{"error: the stream finished early (3 bytes read)"}));
}

TEST_F(ReaderOverQuic, NothingAfterABadFrameIsRead) {
  EXPECT_EQ(read_all(cat(B{1, 7}, frames({FilesFrame::Done{}}))),
            (std::vector<std::string>{"error: unknown control message kind 7"}));
}

TEST_F(ReaderOverQuic, AConnectionClosedUnderTheReaderEndsItWithoutAnError) {
  EXPECT_EQ(read_all(B{9, 1}, 20), std::vector<std::string>{});
}

TEST_F(ReaderOverQuic, ASlowConsumerLosesNothingAndALeavingOneEndsTheReader) {
  connect();
  auto go = [](ReaderOverQuic* t) -> asio::awaitable<std::vector<std::uint8_t>> {
    std::vector<FilesFrame> sent;
    for (std::uint8_t i = 0; i < 30; ++i)
      sent.push_back(FilesFrame::Pause{static_cast<std::uint8_t>(i % 2)});
    const auto ex = co_await asio::this_coro::executor;
    // Each frame goes by the writer, one write apiece.
    auto s = t->dialer.open_bi();
    EXPECT_TRUE(s.ok());
    for (const FilesFrame& f : sent) {
      const auto written = co_await write_frame(s->send, f);
      EXPECT_TRUE(written.ok());
    }
    auto accepted = co_await t->listener.accept_bi();
    auto [tx, rx] = kr_rt::make_queue<FrameRead>(kFrameQueue);
    auto ended = std::make_shared<kr_rt::Signal>();
    asio::co_spawn(ex, read_frames(std::move(accepted->recv), std::move(tx), t->listener),
                   [ended](const std::exception_ptr&) { ended->notify(); });
    // Nothing is taken until the reader has filled the queue and waits for room.
    asio::steady_timer tick(ex);
    while (rx.size() < kFrameQueue) {
      tick.expires_after(std::chrono::milliseconds(5));
      co_await tick.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(rx.size(), kFrameQueue);
    std::vector<std::uint8_t> values;
    for (int i = 0; i < 20; ++i) {
      auto r = co_await rx.async_recv();
      EXPECT_TRUE(r && r->ok());
      if (r && r->ok()) values.push_back(r->value().as<FilesFrame::Pause>()->value);
    }
    // The consumer leaves with frames still unread and the stream still open: the reader ends.
    { auto gone = std::move(rx); }
    const bool finished =
        co_await ended->async_wait_until(std::chrono::steady_clock::now() + kLimit);
    EXPECT_TRUE(finished);
    co_return values;
  };
  const std::vector<std::uint8_t> values = run(go(this));
  ASSERT_EQ(values.size(), 20u);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], i % 2) << i;
}

}  // namespace
}  // namespace korvaned::files::wire::reader_test
