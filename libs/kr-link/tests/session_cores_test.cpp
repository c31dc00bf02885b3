#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kr_link/link_items.hpp"
#include "kr_link/net/session/input_datagram.hpp"
#include "kr_test/hex.hpp"
#include "net/session/image_frame.hpp"
#include "net/session/key_record.hpp"
#include "net/session/send_tasks.hpp"
#include "net/session/stream_class.hpp"
#include "net/session/token_bucket.hpp"
#include "session_png.hpp"

namespace kr_link::net::session {
namespace {

using kr_link::encode_datagram;

using namespace std::chrono_literals;
using kr_link::test::png_head;
using kr_test::hex;
using kr_test::unhex;
using Instant = std::chrono::steady_clock::time_point;

TEST(StreamClass, BytesAndPriorities) {
  EXPECT_EQ(stream_class_of(0), StreamClass::Control);
  EXPECT_EQ(stream_class_of(4), StreamClass::Image);
  EXPECT_FALSE(stream_class_of(5));
  EXPECT_FALSE(stream_class_of(255));
  EXPECT_GT(send_priority(StreamClass::Keys), send_priority(StreamClass::Control));
  EXPECT_GT(send_priority(StreamClass::Control), send_priority(StreamClass::Audio));
  EXPECT_GT(send_priority(StreamClass::Audio), send_priority(StreamClass::Clipboard));
  EXPECT_GT(send_priority(StreamClass::Clipboard), send_priority(StreamClass::Image));
}

TEST(TokenBucket, BurstThenRate) {
  const Instant t0{};
  auto b = TokenBucket::full(200, 200, t0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(b.take(t0), 0ns) << i;
  // The 201st waits one refill interval, each later one another.
  EXPECT_EQ(b.take(t0), 5ms);
  EXPECT_EQ(b.take(t0), 10ms);
  // Time that passes pays the debt back; the bucket never holds more than its capacity.
  auto c = TokenBucket::full(4, 1, t0);
  EXPECT_EQ(c.take(t0 + 1h), 0ns);
  EXPECT_DOUBLE_EQ(c.tokens, 3);
  // A clock reading from before `last` adds nothing.
  EXPECT_EQ(c.take(t0), 0ns);
  EXPECT_DOUBLE_EQ(c.tokens, 2);
}

TEST(TokenBucket, TryTakeNeverGoesIntoDebt) {
  const Instant t0{};
  auto b = TokenBucket::full(2500, 2500, t0);
  int taken = 0;
  for (int i = 0; i < 3000; ++i) taken += b.try_take(t0) ? 1 : 0;
  EXPECT_EQ(taken, 2500);
  EXPECT_FALSE(b.try_take(t0 + 300us));
  EXPECT_TRUE(b.try_take(t0 + 500us));
}

TEST(KeyRecord, LayoutRoundTrip) {
  KeyRecord r{0x01020304, 7, 0x07, 0x04, true, 300, 0x1122334455667788, 0xAABBCCDD};
  std::vector<std::uint8_t> out;
  encode_key_record(r, out);
  EXPECT_EQ(hex(out),
            "04030201"
            "07000000"
            "0700"
            "0400"
            "01"
            "00"
            "2c01"
            "8877665544332211"
            "ddccbbaa"
            "00000000");
  auto back = decode_key_record(std::span(out).first<kKeyRecordBytes>());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);
  // Only bit 0 of the down byte counts; the reserved bytes are ignored.
  out[12] = 0xFE;
  out[13] = 0xFF;
  out[31] = 0xFF;
  back = decode_key_record(std::span(out).first<kKeyRecordBytes>());
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->down);
}

TEST(KeyRecord, PagesAndUsages) {
  struct Case {
    std::uint16_t page, usage;
    bool ok;
  };
  for (auto c :
       {Case{0x09, 16, true}, Case{0x09, 1, true}, Case{0x09, 17, false}, Case{0x09, 0, false},
        Case{0x07, 0, false}, Case{0x07, 0xE7, true}, Case{0x01, 0, false}, Case{0x01, 0x81, true},
        Case{0x0C, 0xE9, true}, Case{0x0C, 0, false}, Case{0x08, 1, false}, Case{0x00, 4, false}}) {
    KeyRecord r;
    r.page = c.page;
    r.usage = c.usage;
    std::vector<std::uint8_t> out;
    encode_key_record(r, out);
    auto back = decode_key_record(std::span(out).first<kKeyRecordBytes>());
    EXPECT_EQ(back.ok(), c.ok) << c.page << "/" << c.usage;
    if (!back.ok()) {
      EXPECT_EQ(back.error().to_string(), "bad field key_record.usage");
    }
  }
}

TEST(InputDatagram, PointerLayout) {
  PointerDatagram p;
  p.accelerated = true;
  p.buttons = 2;
  p.transitions = 9;
  p.route_stamp = 5;
  p.count = 1;
  p.x = -3;
  p.y = 2;
  p.wheel_v = 4;
  p.wheel_h = -1;
  auto bytes = encode_datagram(p);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(hex(bytes),
            "01010209"
            "05000000"
            "01000000"
            "fdffffff"
            "02000000"
            "04000000"
            "ffffffff"
            "00000000");
  auto back = decode_datagram(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<PointerDatagram>(*back), p);

  bytes[1] = 0xFF;   // only bit 0 counts
  bytes[2] = 3;      // not a button state: none
  bytes[31] = 0xFF;  // ignored
  back = decode_datagram(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(std::get<PointerDatagram>(*back).accelerated);
  EXPECT_EQ(std::get<PointerDatagram>(*back).buttons, 0);
}

TEST(InputDatagram, OtherLayoutAndFlags) {
  OtherDatagram o;
  o.flag = true;
  o.first = 4;
  o.second = 3;
  o.wide = 0x0000002200000011;
  o.word_a = 0x33;
  o.word_b = 0x44;
  auto bytes = encode_datagram(o);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(hex(bytes),
            "02010403"
            "11000000"
            "22000000"
            "33000000"
            "44000000"
            "00000000");
  auto back = decode_datagram(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<OtherDatagram>(*back), o);

  struct Case {
    std::uint8_t flags;
    bool flag;
    std::optional<bool> yes_no;
  };
  for (auto c : {Case{0x05, true, std::nullopt}, Case{0x06, false, true}, Case{0x02, false, false},
                 Case{0xF9, true, std::nullopt}}) {
    bytes[1] = c.flags;
    auto d = decode_datagram(bytes);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(std::get<OtherDatagram>(*d).flag, c.flag) << int(c.flags);
    EXPECT_EQ(std::get<OtherDatagram>(*d).yes_no, c.yes_no) << int(c.flags);
  }
  bytes[2] = 5;
  bytes[3] = 4;
  auto d = decode_datagram(bytes);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(std::get<OtherDatagram>(*d).first, 0);
  EXPECT_EQ(std::get<OtherDatagram>(*d).second, 0);
}

TEST(InputDatagram, LengthsAndChannels) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  auto of = [](std::uint8_t channel, std::size_t n) {
    std::vector<std::uint8_t> b(n, 0);
    if (n) b[0] = channel;
    return b;
  };
  for (const auto& c :
       {Case{of(1, 0), "datagram: 0 bytes, need 1"},
        Case{of(1, 33), "datagram: 33 bytes, at most 32 allowed"},
        Case{of(1, 31), "datagram: 31 bytes, need 32"},
        Case{of(1, 24), "datagram: 24 bytes, need 32"},
        Case{of(2, 25), "datagram: 25 bytes, at most 24 allowed"},
        Case{of(2, 1), "datagram: 1 bytes, need 24"}, Case{of(3, 32), "unknown datagram channel 3"},
        Case{of(0, 24), "unknown datagram channel 0"}}) {
    auto d = decode_datagram(c.bytes);
    ASSERT_FALSE(d.ok()) << c.error;
    EXPECT_EQ(d.error().to_string(), c.error);
  }
}

std::vector<std::uint8_t> body_of(std::uint64_t id, std::string_view text,
                                  const std::vector<std::uint8_t>& png,
                                  std::optional<std::uint32_t> text_len = std::nullopt) {
  std::vector<std::uint8_t> b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
  const std::uint32_t tl = text_len.value_or(static_cast<std::uint32_t>(text.size()));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tl >> (8 * i)));
  b.insert(b.end(), text.begin(), text.end());
  b.insert(b.end(), png.begin(), png.end());
  return b;
}

TEST(ImageFrame, EncodeThenHeadAndBody) {
  ClipboardImage img{0x0102030405060708, std::string("caption"), png_head(1, 1)};
  auto frame = encode_image_frame(img);
  auto head = read_image_head(frame);
  ASSERT_TRUE(head.ok() && *head);
  EXPECT_EQ((*head)->prefix, 1u);
  EXPECT_EQ((*head)->total(), frame.size());
  const auto body = std::span(frame).subspan(1);
  EXPECT_EQ(image_id(body), img.id);
  auto back = decode_image_body(body);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, img);

  // No text goes out as length 0 and comes back as none.
  img.text.reset();
  frame = encode_image_frame(img);
  back = decode_image_body(std::span(frame).subspan(1));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->text);
}

TEST(ImageFrame, Heads) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool more;
    std::string error;
  };
  for (const auto& c :
       {Case{{}, true, ""}, Case{{0x80, 0x80}, true, ""},
        Case{{12}, false, "image frame: 12 bytes, need 13"},
        Case{unhex("8d80c008"), false, "image frame: 17825805 bytes, at most 17825804 allowed"},
        Case{std::vector<std::uint8_t>(10, 0x80), false, "malformed"}}) {
    auto h = read_image_head(c.bytes);
    if (c.more) {
      ASSERT_TRUE(h.ok());
      EXPECT_FALSE(*h);
    } else if (c.error == "malformed") {
      ASSERT_FALSE(h.ok());
      EXPECT_TRUE(h.error().as<kr_core::msg::WireError::Malformed>());
    } else {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.error().to_string(), c.error);
    }
  }
  auto good = read_image_head(unhex("8c80c008"));
  ASSERT_TRUE(good.ok() && *good);
  EXPECT_EQ((*good)->length, 17825804u);
}

TEST(ImageFrame, BodyChecksInOrder) {
  auto png = png_head(1, 1);
  std::vector<std::uint8_t> not_ihdr = png;
  not_ihdr[12] = 'I';
  not_ihdr[13] = 'D';
  not_ihdr[14] = 'A';
  not_ihdr[15] = 'T';
  struct Case {
    std::vector<std::uint8_t> body;
    std::string error;  // empty: passes
  };
  const std::string bad_utf8("\xC3\x28", 2);
  for (const auto& c : {
           Case{body_of(1, "", png_head(8192, 8192)), ""},
           Case{body_of(1, "", png_head(8193, 1)), "bad field image.size"},
           Case{body_of(1, "", png_head(0, 10)), "bad field image.size"},
           Case{body_of(1, "", png_head(10, 8193)), "bad field image.size"},
           Case{body_of(1, "", not_ihdr), "bad field image.png"},
           Case{body_of(1, "", png_head(1, 1, 32)), "bad field image.png"},
           Case{body_of(1, bad_utf8, png), "bad field image.text"},
           Case{body_of(1, "ab", {'x'}, 3), "bad field image.text_len"},
           Case{body_of(1, "", png, 1'048'577), "bad field image.text_len"},
           Case{body_of(1, "", png_head(1, 1, kImagePngLimit + 1)),
                "clipboard image: 16777217 bytes, at most 16777216 allowed"},
       }) {
    auto r = decode_image_body(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(SendTasks, AudioAge) {
  const Instant t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(audio_fresh(t0, t0 + 100ms));
  EXPECT_FALSE(audio_fresh(t0, t0 + 101ms));
  EXPECT_TRUE(audio_fresh(t0 + 5ms, t0));
}

}  // namespace
}  // namespace kr_link::net::session
