#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <string>

#include "kr_core/msg/clipboard_frame.hpp"
#include "kr_core/msg/frame.hpp"
#include "kr_link/net/session/datagram_task.hpp"
#include "kr_rt/log.hpp"
#include "net/session/frame_reader.hpp"
#include "net/session/image_frame.hpp"
#include "net/session/key_record.hpp"
#include "net/session/stream_class.hpp"
#include "session_fixture.hpp"
#include "session_png.hpp"

namespace kr_link::net::session {
namespace {

using namespace std::chrono_literals;
using namespace kr_link::quic::testing;
using kr_link::test::png_head;
using Bytes = std::vector<std::uint8_t>;

// Keeps the WARN lines the link writes, to check their words.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard l(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    lines_.emplace_back(m.payload.begin(), m.payload.end());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

std::shared_ptr<LineSink> capture_lines() {
  static auto sink = [] {
    auto s = std::make_shared<LineSink>();
    kr_rt::log::install(s);
    return s;
  }();
  return sink;
}

bool has_line(const std::shared_ptr<LineSink>& s, const std::string& line) {
  auto all = s->lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

KeyRecord key(std::uint32_t seq, std::uint16_t page = 0x07, std::uint16_t usage = 0x04) {
  KeyRecord r;
  r.epoch = 3;
  r.seq = seq;
  r.page = page;
  r.usage = usage;
  r.down = seq % 2 == 1;
  r.stamp = 1000 + seq;
  return r;
}

Bytes key_bytes(std::initializer_list<KeyRecord> rs) {
  Bytes out;
  for (const auto& r : rs) encode_key_record(r, out);
  return out;
}

// Opens a stream of the other computer's kind by hand and writes `chunks` in turn.
asio::awaitable<SendStream> raw_stream(Connection conn, std::vector<Bytes> chunks,
                                       bool finish = false) {
  auto s = conn.try_open_uni();
  EXPECT_TRUE(s.ok());
  for (const auto& c : chunks) {
    auto w = co_await s->write(c);
    EXPECT_TRUE(w.ok());
    co_await sleep_for(20ms);  // apart in time, so the reader gets them in separate reads
  }
  if (finish) {
    EXPECT_TRUE(s->finish().ok());
  }
  co_return *s;
}

asio::awaitable<kr_core::msg::ControlMessage> next_control(FrameReader& r) {
  auto f = co_await r.next();
  auto* body = std::get_if<Bytes>(&f);
  EXPECT_TRUE(body);
  auto m = kr_core::msg::ControlMessage::decode(body ? *body : Bytes{});
  EXPECT_TRUE(m.ok());
  co_return m.ok() ? *m : kr_core::msg::ControlMessage(kr_core::msg::Unsupported{});
}

// What a Link operation makes of a queue's answer.
enum class Offer { Accepted, Full, Closed };

template <class T>
Offer offer(kr_rt::Sender<T>& queue, T item) {
  auto r = queue.try_send(std::move(item));
  if (r.ok()) return Offer::Accepted;
  return r.error().kind == kr_rt::SendFailure::full ? Offer::Full : Offer::Closed;
}

class Streams : public ::testing::TestWithParam<const char*> {};

TEST_P(Streams, EveryClassAndBothDatagramChannelsCross) {
  LinkedPair p(GetParam());
  auto a = SessionEnd::begin(p.loop, p.ca, p.seat_a(), p.seat_b());
  auto b = SessionEnd::begin(p.loop, p.cb, p.seat_b(), p.seat_a());
  a.start->open();
  b.start->open();

  // The control stream opens with the Hello; queued messages follow it.
  ASSERT_EQ(offer(a.queues.control, kr_core::msg::ControlMessage(kr_core::msg::Unsupported{22})),
            Offer::Accepted);
  auto [hello, second] =
      p.loop.run([&]() -> asio::awaitable<
                           std::pair<kr_core::msg::ControlMessage, kr_core::msg::ControlMessage>> {
        auto s = co_await b.control->async_recv();
        EXPECT_TRUE(s.ok());
        FrameReader r(std::move(*s), &kr_core::msg::read_control_frame_len);
        auto h = co_await next_control(r);
        co_return std::pair{h, co_await next_control(r)};
      }());
  ASSERT_TRUE(hello.as<kr_core::msg::Hello>());
  EXPECT_EQ(hello.as<kr_core::msg::Hello>()->seat_name,
            "seat-" + p.seat_a().fingerprint().substr(0, 4));
  ASSERT_TRUE(second.as<kr_core::msg::Unsupported>());
  EXPECT_EQ(second.as<kr_core::msg::Unsupported>()->msg_type, 22u);

  // 600 keys with one that no keyboard has in the middle: it alone is dropped.
  for (std::uint32_t i = 1; i <= 600; ++i) {
    auto r = i == 300 ? key(i, 0x09, 17) : key(i);
    ASSERT_EQ(offer(a.queues.keys, r), Offer::Accepted);
  }
  ASSERT_EQ(offer(a.queues.clipboard, ClipboardItem{7, "h\xC3\xA9llo"}), Offer::Accepted);
  ClipboardImage img{42, std::string("a caption"), png_head(2, 3, 4000)};
  ASSERT_EQ(offer(a.queues.image, img), Offer::Accepted);
  kr_core::msg::AudioFrame mono;
  mono.mono = true;
  mono.stream = 5;
  mono.seq = 9;
  mono.sent_us = 123456789;
  mono.samples.assign(480, -7);
  ASSERT_EQ(offer(a.queues.audio, QueuedAudio{mono, std::chrono::steady_clock::now()}),
            Offer::Accepted);

  ASSERT_TRUE(b.sink->wait_for([](const RecordingSink::Log& l) {
    return l.keys.size() == 599 && l.clips.size() == 1 && l.images.size() == 1 &&
           l.audio.size() == 1;
  }));
  auto got = b.sink->copy();
  for (std::size_t i = 0; i < got.keys.size(); ++i) {
    const std::uint32_t seq = static_cast<std::uint32_t>(i < 299 ? i + 1 : i + 2);
    ASSERT_EQ(got.keys[i].first, key(seq)) << i;
  }
  EXPECT_EQ(got.clips[0].first, (ClipboardItem{7, "h\xC3\xA9llo"}));
  ASSERT_EQ(got.images_started.size(), 1u);
  EXPECT_EQ(got.images_started[0].first, 42u);
  EXPECT_LE(got.images_started[0].second, got.images[0].second);
  EXPECT_EQ(got.images[0].first, img);
  EXPECT_EQ(got.audio[0].samples, mono.samples);
  EXPECT_EQ(got.audio[0].sent_us, mono.sent_us);
  EXPECT_TRUE(got.audio[0].mono);

  // Datagrams are unreliable: send again until one of each channel came through.
  PointerDatagram pd;
  pd.accelerated = true;
  pd.buttons = 1;
  pd.route_stamp = 3;
  pd.x = -3;
  pd.wheel_h = 5;
  OtherDatagram od;
  od.flag = true;
  od.yes_no = false;
  od.first = 2;
  od.wide = 0x0102030405060708;
  od.word_b = 6;
  auto both = [&](const RecordingSink::Log& l) {
    bool one = false, two = false;
    for (const auto& [d, at] : l.datagrams) {
      one = one || d == InputDatagram{pd};
      two = two || d == InputDatagram{od};
    }
    return one && two;
  };
  for (int i = 0; i < 100 && !b.sink->wait_for(both, 0s); ++i) {
    ASSERT_TRUE(p.loop.call([&] { return send_input_datagram(p.ca, p.seat_b(), pd).ok(); }));
    ASSERT_TRUE(p.loop.call([&] { return send_input_datagram(p.ca, p.seat_b(), od).ok(); }));
    b.sink->wait_for(both, 1s);
  }
  EXPECT_TRUE(b.sink->wait_for(both, 0s));
  for (const auto& [d, at] : b.sink->copy().datagrams) {
    EXPECT_TRUE(d == InputDatagram{pd} || d == InputDatagram{od});
  }
  // The other way too.
  ASSERT_EQ(offer(b.queues.keys, key(1)), Offer::Accepted);
  EXPECT_TRUE(a.sink->wait_for([](const RecordingSink::Log& l) { return l.keys.size() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Families, Streams, ::testing::Values("127.0.0.1", "::1"));

// A stream that breaks the class rules closes the connection with code 3; nothing is delivered.
TEST(StreamClasses, BrokenClassClosesWithCode3) {
  struct Case {
    const char* what;
    const char* address;
    std::vector<Bytes> chunks;
    bool finish;
  };
  for (const auto& c : {Case{"class byte 5", "127.0.0.1", {{5, 1, 2}}, false},
                        Case{"class byte 255", "::1", {{255}}, false},
                        Case{"ended before its class byte", "127.0.0.1", {}, true},
                        Case{"second key stream", "::1", {{1}}, false}}) {
    SCOPED_TRACE(c.what);
    LinkedPair p(c.address);
    auto b = SessionEnd::begin(p.loop, p.cb, p.seat_b(), p.seat_a());
    b.start->open();
    std::optional<SessionEnd> a;
    // The second key stream comes after A's own session opened the first one.
    if (c.chunks.size() == 1 && c.chunks[0] == Bytes{1}) {
      a.emplace(SessionEnd::begin(p.loop, p.ca, p.seat_a(), p.seat_b()));
      ASSERT_EQ(offer(a->queues.keys, key(1)), Offer::Accepted);
      ASSERT_TRUE(b.sink->wait_for([](const RecordingSink::Log& l) { return l.keys.size() == 1; }));
    }
    auto s = p.loop.run(raw_stream(p.ca, c.chunks, c.finish));
    auto here = p.loop.run(p.cb.closed());
    EXPECT_EQ(here.kind, CloseReason::Kind::ClosedHere);
    EXPECT_EQ(here.code, 3u);
    auto there = p.loop.run(p.ca.closed());
    EXPECT_EQ(there.kind, CloseReason::Kind::PeerApplication);
    EXPECT_EQ(there.code, 3u);
    EXPECT_EQ(b.sink->copy().keys.size(), a ? 1u : 0u);
  }
}

// Raw streams of the other side's classes, checked unit by unit.
TEST(ReceiveTasks, BadUnitsAreDroppedAndBrokenStreamsEndTheirTask) {
  auto lines = capture_lines();
  LinkedPair p("127.0.0.1");
  auto b = SessionEnd::begin(p.loop, p.cb, p.seat_b(), p.seat_a());
  b.start->open();
  const std::string fp = p.seat_a().fingerprint();

  // Key records cut at odd places are put together; a bad one is skipped; a cut record at the
  // end is dropped without a word.
  auto keys = key_bytes({key(1), key(2, 0x07, 0), key(3), key(4, 0x09, 16)});
  p.loop.run(raw_stream(p.ca,
                        {Bytes{1, keys[0]}, Bytes(keys.begin() + 1, keys.begin() + 45),
                         Bytes(keys.begin() + 45, keys.end()), Bytes(31, 0)},
                        true));
  // Clipboard: a 7-byte frame is dropped, the next one read; then a length over the limit ends
  // the task.
  Bytes clip{2, 7, 1, 2, 3, 4, 5, 6, 7};
  auto good = kr_core::msg::ClipboardFrame::encode(9, "");
  clip.insert(clip.end(), good.begin(), good.end());
  auto clip_stream = p.loop.run(raw_stream(p.ca, {clip, {0x89, 0x80, 0x40}}));
  // Images: a text that is no UTF-8 is dropped after its start; the next one still comes.
  ClipboardImage bad{1, std::string("\xFF"), png_head(1, 1)};
  ClipboardImage fine{2, std::nullopt, png_head(1, 1)};
  Bytes images{4};
  for (const auto& i : {bad, fine}) {
    auto f = encode_image_frame(i);
    images.insert(images.end(), f.begin(), f.end());
  }
  auto image_stream = p.loop.run(raw_stream(p.ca, {images, {12}}));
  // Audio: a frame kind 3 ends the task.
  auto audio_stream = p.loop.run(raw_stream(p.ca, {{3, 3}}));

  ASSERT_TRUE(b.sink->wait_for([](const RecordingSink::Log& l) {
    return l.keys.size() == 3 && l.clips.size() == 1 && l.images.size() == 1;
  }));
  auto got = b.sink->copy();
  EXPECT_EQ(got.keys[0].first, key(1));
  EXPECT_EQ(got.keys[1].first, key(3));
  EXPECT_EQ(got.keys[2].first, key(4, 0x09, 16));
  EXPECT_EQ(got.clips[0].first, (ClipboardItem{9, ""}));
  ASSERT_EQ(got.images_started.size(), 2u);
  EXPECT_EQ(got.images_started[0].first, 1u);
  EXPECT_EQ(got.images[0].first, fine);

  auto warned = [&](const std::string& line) {
    for (int i = 0; i < 200 && !has_line(lines, line); ++i) p.loop.run(pause(50ms));
    return has_line(lines, line);
  };
  EXPECT_TRUE(warned("a clipboard image from " + fp + " was dropped: bad field image.text"));
  EXPECT_TRUE(
      warned(fp + " sent an image stream that cannot be read (image frame: 12 bytes, need 13)"));
  EXPECT_TRUE(warned(fp + " sent a clipboard stream that cannot be read (clipboard frame: "
                          "1048585 bytes, at most 1048584 allowed)"));
  EXPECT_TRUE(warned(fp + " sent an audio stream that cannot be read (bad field audio.kind)"));
  // None of this broke the connection.
  EXPECT_FALSE(p.loop.call([&] { return p.cb.close_reason(); }));
  EXPECT_FALSE(p.loop.call([&] { return p.ca.close_reason(); }));
}

TEST(SendQueues, CapacitiesThenClosed) {
  auto [q, ends] = make_out_queues();
  auto fill = [](auto& sender, auto item, std::size_t capacity) {
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(offer(sender, item), Offer::Accepted) << i;
    EXPECT_EQ(offer(sender, item), Offer::Full);
  };
  fill(q.control, kr_core::msg::ControlMessage(kr_core::msg::Unsupported{}), 256);
  fill(q.keys, key(1), 16'384);
  fill(q.clipboard, ClipboardItem{}, 4);
  fill(q.image, ClipboardImage{}, 2);
  fill(q.audio, QueuedAudio{}, 10);
  // A send task that ended drops its receiving end: the class is closed.
  { auto gone = std::move(ends.clipboard); }
  EXPECT_EQ(offer(q.clipboard, ClipboardItem{}), Offer::Closed);
  EXPECT_EQ(offer(q.keys, key(1)), Offer::Full);
}

// While the other side does not read, its flow control stops the send task and the queue fills.
TEST(SendQueues, StalledStreamAnswersFull) {
  LinkedPair p("127.0.0.1");
  auto a = SessionEnd::begin(p.loop, p.ca, p.seat_a(), p.seat_b());
  auto b = SessionEnd::begin(p.loop, p.cb, p.seat_b(), p.seat_a());  // not started: reads nothing
  const std::string text(1'000'000, 'x');
  bool full = false;
  for (int i = 0; i < 200 && !full; ++i) {
    full = offer(a.queues.clipboard, ClipboardItem{static_cast<std::uint64_t>(i), text}) ==
           Offer::Full;
    p.loop.run(pause(5ms));
  }
  EXPECT_TRUE(full);
  EXPECT_TRUE(b.sink->copy().clips.empty());
  // Nothing was lost: once reading starts the items come, in order.
  b.start->open();
  ASSERT_TRUE(b.sink->wait_for([](const RecordingSink::Log& l) { return l.clips.size() >= 2; }));
  auto got = b.sink->copy();
  EXPECT_EQ(got.clips[0].first.stamp, 0u);
  EXPECT_EQ(got.clips[1].first.stamp, 1u);
}

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Each class's bucket lets a burst through and then holds the stream to its rate. Only lower
// bounds on the time are checked: a loaded machine can only make it slower.
TEST(TokenBuckets, HoldEachClassToItsRate) {
  LinkedPair p("127.0.0.1");
  auto a = SessionEnd::begin(p.loop, p.ca, p.seat_a(), p.seat_b());
  auto b = SessionEnd::begin(p.loop, p.cb, p.seat_b(), p.seat_a());
  b.start->open();

  std::uint32_t sent = 0;
  while (sent < 25'000) {
    if (offer(a.queues.keys, key(sent + 1)) == Offer::Accepted) {
      ++sent;
    } else {
      p.loop.run(pause(1ms));
    }
  }
  for (std::uint64_t i = 0; i < 10; ++i) {
    while (offer(a.queues.clipboard, ClipboardItem{i, "t"}) != Offer::Accepted) {
      p.loop.run(pause(5ms));
    }
  }
  for (std::uint64_t i = 0; i < 6; ++i) {
    while (offer(a.queues.image, ClipboardImage{i, std::nullopt, png_head(1, 1)}) !=
           Offer::Accepted) {
      p.loop.run(pause(5ms));
    }
  }
  ASSERT_TRUE(b.sink->wait_for(
      [](const RecordingSink::Log& l) {
        return l.keys.size() == 25'000 && l.clips.size() == 10 && l.images.size() == 6;
      },
      60s));
  auto got = b.sink->copy();
  // Between a class's first and last delivery at most its burst plus its rate times the time
  // passed can come: 5,000 keys past 20,000 at 2,000 a second, 2 items past 8 at 1 a second,
  // 2 images past 4 at 1 a second.
  EXPECT_GE(seconds_between(got.keys.front().second, got.keys.back().second), 2.4);
  EXPECT_GE(seconds_between(got.clips.front().second, got.clips.back().second), 1.9);
  EXPECT_GE(seconds_between(got.images_started.front().second, got.images_started.back().second),
            1.9);
  for (std::size_t i = 0; i < got.keys.size(); ++i) ASSERT_EQ(got.keys[i].first.seq, i + 1);

  // A burst of datagrams: at most the bucket's 2,500 plus what refilled while they came; the
  // rest vanish.
  PointerDatagram pd;
  for (int i = 0; i < 3000; ++i) {
    p.loop.call([&] { (void)send_input_datagram(p.ca, p.seat_b(), pd); });
  }
  ASSERT_TRUE(b.sink->wait_for([](const RecordingSink::Log& l) { return !l.datagrams.empty(); }));
  p.loop.run(pause(500ms));  // stragglers
  const auto ds = b.sink->copy().datagrams;
  const double span = seconds_between(ds.front().second, ds.back().second);
  EXPECT_LE(static_cast<double>(ds.size()), 2500 + 2500 * span + 1);
}

}  // namespace
}  // namespace kr_link::net::session
