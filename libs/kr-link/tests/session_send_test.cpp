#include <gtest/gtest.h>

#include <string>

#include "kr_core/msg/frame.hpp"
#include "net/session/frame_reader.hpp"
#include "net/session/stream_class.hpp"
#include "session_fixture.hpp"

namespace kr_link::net::session {
namespace {

using namespace std::chrono_literals;
using namespace kr_link::quic::testing;

// The class byte of the next stream the other side opens, and the stream.
asio::awaitable<std::pair<std::uint8_t, RecvStream>> next_stream(Connection conn) {
  auto s = co_await conn.accept_uni();
  EXPECT_TRUE(s);
  std::array<std::uint8_t, 1> b{};
  auto n = co_await s->read(b);
  EXPECT_TRUE(n.ok() && *n == 1);
  co_return std::pair{b[0], std::move(*s)};
}

// Without clipboard, image or sound only the control and key streams open, at once: the control
// stream with its class byte and the Hello, the key stream with its class byte alone.
TEST(SendTasks, ControlAndKeyStreamsOpenAtOnce) {
  LinkedPair p("127.0.0.1");
  auto a = SessionEnd::begin(p.loop, p.ca, p.seat_a(), p.seat_b());
  auto [first, control] = p.loop.run(next_stream(p.cb));
  auto [second, keys] = p.loop.run(next_stream(p.cb));
  EXPECT_EQ(first, static_cast<std::uint8_t>(StreamClass::Control));
  EXPECT_EQ(second, static_cast<std::uint8_t>(StreamClass::Keys));
  FrameReader r(std::move(control), &kr_core::msg::read_control_frame_len);
  auto hello = p.loop.run([](FrameReader& r) -> asio::awaitable<bool> {
    auto f = co_await r.next();
    auto* body = std::get_if<std::vector<std::uint8_t>>(&f);
    if (!body) co_return false;
    auto m = kr_core::msg::ControlMessage::decode(*body);
    co_return m.ok() && m->as<kr_core::msg::Hello>();
  }(r));
  EXPECT_TRUE(hello);
  // The first key follows the class byte directly.
  KeyRecord k;
  k.page = 0x07;
  k.usage = 5;
  ASSERT_TRUE(a.queues.keys.try_send(k).ok());
  auto bytes = p.loop.run([](RecvStream& s) -> asio::awaitable<std::size_t> {
    std::array<std::uint8_t, 64> buf{};
    std::size_t have = 0;
    while (have < 32) {
      auto n = co_await s.read(std::span(buf).subspan(have));
      if (!n.ok() || *n == 0) break;
      have += *n;
    }
    co_return have;
  }(keys));
  EXPECT_EQ(bytes, 32u);
}

// The frame that opens the audio stream goes whatever its age; later frames queued more than
// 100 ms before they are taken are skipped.
TEST(SendTasks, StaleSoundIsSkipped) {
  LinkedPair p("::1");
  auto a = SessionEnd::begin(p.loop, p.ca, p.seat_a(), p.seat_b());
  auto b = SessionEnd::begin(p.loop, p.cb, p.seat_b(), p.seat_a());
  b.start->open();
  auto frame = [](std::uint32_t seq) {
    kr_core::msg::AudioFrame f;
    f.seq = seq;
    return f;
  };
  const auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(a.queues.audio.try_send(QueuedAudio{frame(1), now - 1s}).ok());
  ASSERT_TRUE(a.queues.audio.try_send(QueuedAudio{frame(2), now - 1s}).ok());
  ASSERT_TRUE(a.queues.audio.try_send(QueuedAudio{frame(3), now + 1h}).ok());
  ASSERT_TRUE(b.sink->wait_for([](const RecordingSink::Log& l) { return l.audio.size() >= 2; }));
  auto got = b.sink->copy().audio;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].seq, 1u);
  EXPECT_EQ(got[1].seq, 3u);
}

// When the other side stops the clipboard stream the clipboard send task ends and its queue
// closes, while keys still go.
TEST(SendTasks, StoppedStreamClosesItsQueueOnly) {
  LinkedPair p("127.0.0.1");
  auto a = SessionEnd::begin(p.loop, p.ca, p.seat_a(), p.seat_b());
  auto control = p.loop.run(next_stream(p.cb));
  auto keys = p.loop.run(next_stream(p.cb));
  ASSERT_TRUE(a.queues.clipboard.try_send(ClipboardItem{1, "first"}).ok());
  auto [cls, clip] = p.loop.run(next_stream(p.cb));
  EXPECT_EQ(cls, static_cast<std::uint8_t>(StreamClass::Clipboard));
  p.loop.call([&] { clip.stop(0); });
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) {
    auto r = a.queues.clipboard.try_send(ClipboardItem{2, "again"});
    closed = !r.ok() && r.error().kind == kr_rt::SendFailure::closed;
    p.loop.run(pause(10ms));
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(a.queues.keys.try_send(KeyRecord{}).ok());
  EXPECT_FALSE(p.loop.call([&] { return p.ca.close_reason(); }));
}

}  // namespace
}  // namespace kr_link::net::session
