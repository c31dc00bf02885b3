#include <gtest/gtest.h>

#include <string>

#include "link_fixture.hpp"
#include "session_png.hpp"

namespace kr_link::net {
namespace {

using namespace kr_link::quic::testing;
using namespace std::chrono_literals;
using kr_link::test::png_head;

// The oldest event of kind E, whether it came already (among the events kept aside while waiting
// for another kind) or comes now; it is taken out either way.
template <class E>
std::optional<E> take(Computer& c, std::chrono::seconds limit = 20s) {
  for (auto it = c.seen.begin(); it != c.seen.end(); ++it) {
    if (auto* e = std::get_if<E>(&*it)) {
      E v = *e;
      c.seen.erase(it);
      return v;
    }
  }
  auto e = c.next<E>(limit);
  if (e) c.seen.pop_back();
  return e;
}

// Two running links, each paired with the other; `a` dials `b`.
class LinkStreams : public ::testing::TestWithParam<const char*> {
 protected:
  asio::thread_pool pool{2};
  asio::ip::address at = asio::ip::make_address(GetParam());
  Computer a{"alpha"};
  Computer b{"bravo"};

  void SetUp() override { connect_pair(pool.get_executor(), at, a, b); }
  ~LinkStreams() override {
    if (a.link) a.link->shutdown();
    if (b.link) b.link->shutdown();
    pool.join();
  }
};

// Every kind of item the engine sends arrives as its event, with the sender's key.
TEST_P(LinkStreams, KeysClipboardImageAudioAndDatagramsCross) {
  KeyRecord key{9, 1, 0x07, 0x04, true, 12, 777, 5};
  ASSERT_TRUE(a.link->send_key(b.key, key).ok());
  ASSERT_TRUE(a.link->send_clipboard(b.key, ClipboardItem{3, "text"}).ok());
  ClipboardImage image{11, std::string("with words"), png_head(16, 16, 100'000)};
  ASSERT_TRUE(a.link->send_image(b.key, image).ok());
  kr_core::msg::AudioFrame sound;
  sound.seq = 4;
  sound.samples.assign(960, 100);
  ASSERT_TRUE(a.link->send_audio(b.key, sound).ok());

  auto k = take<event::Key>(b);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->peer, a.key);
  EXPECT_EQ(k->record, key);
  auto c = take<event::Clipboard>(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->stamp, 3u);
  EXPECT_EQ(c->text, "text");
  auto started = take<event::ImageStarted>(b);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->id, 11u);
  auto got = take<event::Image>(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->image, image);
  auto s = take<event::Audio>(b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->frame.seq, 4u);
  EXPECT_EQ(s->frame.samples, sound.samples);

  // Datagrams may be lost: each is sent until it came.
  PointerDatagram pointer;
  pointer.x = -3;
  pointer.buttons = 1;
  OtherDatagram other;
  other.yes_no = true;
  other.wide = 1ull << 40;
  for (const InputDatagram& d : {InputDatagram{pointer}, InputDatagram{other}}) {
    std::optional<event::Datagram> came;
    for (int i = 0; i < 20 && !came; ++i) {
      ASSERT_TRUE(a.link->send_datagram(b.key, d).ok());
      came = take<event::Datagram>(b, 1s);
    }
    ASSERT_TRUE(came);
    EXPECT_EQ(came->peer, a.key);
    EXPECT_EQ(came->datagram, d);
  }
}

// A computer that takes clipboard items at its rate holds the sender back until the queue is
// full: the link says so at once, and the connection stays.
TEST_P(LinkStreams, AFullQueueIsNotKeepingUp) {
  const std::string text(1'000'000, 'c');
  std::optional<LinkError> refused;
  for (int i = 0; i < 200 && !refused; ++i) {
    auto r = a.link->send_clipboard(b.key, ClipboardItem{static_cast<std::uint64_t>(i), text});
    if (!r.ok()) refused = r.error();
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, LinkError::Kind::NotKeepingUp);
  EXPECT_EQ(refused->message(), "the link to " + b.key.fingerprint() + " is not keeping up");
  EXPECT_EQ(a.link->connected(), std::vector<SeatId>{b.key});
  EXPECT_TRUE(a.link->send_key(b.key, KeyRecord{1, 1, 0x07, 0x04}).ok());
  EXPECT_TRUE(take<event::Key>(b));
}

INSTANTIATE_TEST_SUITE_P(Loopback, LinkStreams, ::testing::Values("127.0.0.1", "::1"));

}  // namespace
}  // namespace kr_link::net
