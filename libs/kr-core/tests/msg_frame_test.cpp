#include "kr_core/msg/audio_frame.hpp"
#include "kr_core/msg/bytes_w.hpp"
#include "kr_core/msg/clipboard_frame.hpp"
#include "kr_core/msg/envelope.hpp"
#include "kr_core/msg/frame.hpp"
#include "kr_core/msg/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kr_core::msg;
using ByteVec = std::vector<std::uint8_t>;

namespace {

ByteVec prefix(std::uint64_t n) {
  ByteVec out;
  kr_core::proto::put_varint(out, n);
  return out;
}

std::string error_text(const WireError& e) {
  return e.to_string();
}

}  // namespace

TEST(WireError, Sentences) {
  struct Case {
    WireError error;
    const char* text;
  };
  const Case cases[] = {
      {WireError::Short{"clipboard frame", 7, 8}, "clipboard frame: 7 bytes, need 8"},
      {WireError::TooLong{"control frame", 4097, 4096},
       "control frame: 4097 bytes, at most 4096 allowed"},
      {WireError::UnknownDatagramChannel{3}, "unknown datagram channel 3"},
      {WireError::UnknownStreamClass{9}, "unknown stream class 9"},
      {WireError::UnknownControlKind{22}, "unknown control message kind 22"},
      {WireError::BadField{"hello.app_version"}, "bad field hello.app_version"},
      {WireError::Malformed{"x"}, "malformed message: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(Frame, WaitsForPrefixAndBody) {
  // Empty, or up to nine continuing bytes: not yet.
  for (std::size_t n = 0; n < 10; ++n) {
    auto r = read_control_frame_len(ByteVec(n, 0x80));
    ASSERT_TRUE(r) << n;
    EXPECT_FALSE(*r) << n;
  }
  auto ten = read_control_frame_len(ByteVec(10, 0x80));
  ASSERT_FALSE(ten);
  EXPECT_EQ(error_text(ten.error()),
            "malformed message: failed to decode Protobuf message: invalid varint");
  // A declared length of 3 with two body bytes: not yet.
  auto partial = read_control_frame_len(ByteVec{3, 1, 2});
  ASSERT_TRUE(partial);
  EXPECT_FALSE(*partial);
}

TEST(Frame, LimitsTheDeclaredLength) {
  ByteVec at_limit = prefix(4096);
  at_limit.resize(at_limit.size() + 4096, 0);
  auto ok = read_control_frame_len(at_limit);
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->total, at_limit.size());
  EXPECT_EQ((*ok)->body.size(), 4096u);

  auto over = read_control_frame_len(prefix(4097));  // no body byte yet
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), WireError(WireError::TooLong{"control frame", 4097, 4096}));

  auto clip = read_clipboard_frame_len(prefix(1048585));
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error(), WireError(WireError::TooLong{"clipboard frame", 1048585, 1048584}));
  auto clip_ok = read_clipboard_frame_len(prefix(1048584));
  ASSERT_TRUE(clip_ok);
  EXPECT_FALSE(*clip_ok);

  auto huge = read_control_frame_len(prefix(~0ull));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), WireError(WireError::TooLong{"control frame", ~0ull, 4096}));
}

TEST(Frame, ReportsOnlyTheFirstFrame) {
  ByteVec buf = {2, 0xAA, 0xBB, 5, 1};
  auto r = read_control_frame_len(buf);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->total, 3u);
  EXPECT_EQ(ByteVec((*r)->body.begin(), (*r)->body.end()), (ByteVec{0xAA, 0xBB}));
}

TEST(Envelope, EncodesFramedAndDecodes) {
  EXPECT_EQ(Envelope::encode_framed(0, {}), ByteVec{0x00});
  const ByteVec body = {1, 2, 3};
  EXPECT_EQ(Envelope::encode_framed(5, body), (ByteVec{7, 0x08, 5, 0x12, 3, 1, 2, 3}));
  EXPECT_EQ(Envelope::encode_framed(0, body), (ByteVec{5, 0x12, 3, 1, 2, 3}));

  auto env = Envelope::decode(ByteVec{0x12, 1, 9, 0x08, 4, 0x08, 0x85, 0x80, 0x80, 0x80, 0x10});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->kind, 5u);  // last value wins, low 32 bits kept
  EXPECT_EQ(env->body, ByteVec{9});

  auto empty = Envelope::decode(ByteVec{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind, 0u);
  EXPECT_TRUE(empty->body.empty());

  const std::string p = "malformed message: failed to decode Protobuf message: ";
  struct Case {
    ByteVec in;
    std::string text;
  };
  const Case faults[] = {
      {{0x0A, 0x00}, p + "Envelope.kind: invalid wire type: LengthDelimited (expected Varint)"},
      {{0x10, 0x01}, p + "Envelope.body: invalid wire type: Varint (expected LengthDelimited)"},
      {{0x12, 0x04, 1}, p + "Envelope.body: buffer underflow"},
      {{0x08}, p + "Envelope.kind: invalid varint"},
      {{0x00}, p + "invalid tag value: 0"},
  };
  for (const auto& c : faults) {
    auto r = Envelope::decode(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), c.text);
  }
}

TEST(Text, ReceivedTextRule) {
  const std::string ok200(200, 'a');
  auto r = check_text(ok200, "x.y");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ok200);
  auto long201 = check_text(std::string(201, 'a'), "hello.app_version");
  ASSERT_FALSE(long201);
  EXPECT_EQ(long201.error(), WireError(WireError::BadField{"hello.app_version"}));

  // 200 bytes holding a tab, a zero-width space and U+2028: each becomes one space, so the
  // text keeps its number of characters.
  const std::string head = "a\tb\u200Bc\u2028";
  const std::string pad(200 - head.size(), 'z');
  auto cleaned = check_text(head + pad, "x");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, "a b c " + pad);
  EXPECT_EQ(check_text("\x7F\xC2\x85 \xF3\xA0\x80\x81", "x").value(),
            "    ");  // DEL, U+0085, U+E0001
}

TEST(Text, ReplacedCharactersAreExactlyTheTable) {
  struct Case {
    char32_t c;
    bool replaced;
  };
  const Case cases[] = {
      {0x00, true},    {0x1F, true},    {0x20, false},    {0x7E, false},     {0x7F, true},
      {0x9F, true},    {0xA0, false},   {0xAD, true},     {0x5FF, false},    {0x600, true},
      {0x605, true},   {0x606, false},  {0x61C, true},    {0x6DD, true},     {0x70F, true},
      {0x890, true},   {0x891, true},   {0x892, false},   {0x8E2, true},     {0x180E, true},
      {0x200A, false}, {0x200B, true},  {0x200F, true},   {0x2010, false},   {0x2027, false},
      {0x2028, true},  {0x202E, true},  {0x202F, false},  {0x2060, true},    {0x2064, true},
      {0x2065, false}, {0x2066, true},  {0x206F, true},   {0xFEFF, true},    {0xFFF8, false},
      {0xFFF9, true},  {0xFFFB, true},  {0xFFFC, false},  {0x110BD, true},   {0x110CD, true},
      {0x13430, true}, {0x1343F, true}, {0x13440, false}, {0x1BCA0, true},   {0x1BCA3, true},
      {0x1D173, true}, {0x1D17A, true}, {0x1D17B, false}, {0xE0001, true},   {0xE0002, false},
      {0xE0020, true}, {0xE007F, true}, {0xE0080, false}, {0x10FFFF, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_control_or_format(c.c), c.replaced) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(Text, SentTextIsCutAtACharacterBoundary) {
  EXPECT_EQ(cut_text(std::string(200, 'a')).size(), 200u);
  // 199 ASCII bytes, then a two-byte character at bytes 200 and 201.
  const std::string t = std::string(199, 'a') + "\xC3\xA9";
  EXPECT_EQ(cut_text(t), std::string(199, 'a'));
  const std::string four = std::string(198, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(cut_text(four).size(), 198u);
  EXPECT_EQ(cut_text("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
}

TEST(Text, ReadDetail) {
  const ByteVec good = {'o', 'k', '\n'};
  kr_core::proto::Bytes cursor = good;
  auto r = read_detail(cursor, "refuse.detail");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "ok ");
  EXPECT_TRUE(cursor.empty());

  const ByteVec bad = {'o', 0xFF};
  cursor = bad;
  auto b = read_detail(cursor, "failed.detail");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), WireError(WireError::BadField{"failed.detail"}));
  EXPECT_TRUE(cursor.empty());

  const ByteVec longer(201, 'x');
  cursor = longer;
  EXPECT_EQ(read_detail(cursor, "refuse.detail").error(),
            WireError(WireError::BadField{"refuse.detail"}));
}

TEST(ClipboardFrame, EncodesAndReads) {
  auto frame = ClipboardFrame::encode(0x0102030405060708ull, "hé");
  EXPECT_EQ(frame, (ByteVec{11, 8, 7, 6, 5, 4, 3, 2, 1, 'h', 0xC3, 0xA9}));
  auto len = read_clipboard_frame_len(frame);
  ASSERT_TRUE(len && *len);
  auto item = ClipboardFrame::decode((*len)->body);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->number, 0x0102030405060708ull);
  EXPECT_EQ(item->text, "hé");

  // Control characters pass: the clipboard keeps its text as it is.
  auto tabbed = ClipboardFrame::decode(ByteVec{0, 0, 0, 0, 0, 0, 0, 0, '\t'});
  ASSERT_TRUE(tabbed);
  EXPECT_EQ(tabbed->text, "\t");

  EXPECT_EQ(ClipboardFrame::decode(ByteVec(7, 0)).error(),
            WireError(WireError::Short{"clipboard frame", 7, 8}));
  EXPECT_EQ(ClipboardFrame::decode(ByteVec{0, 0, 0, 0, 0, 0, 0, 0, 0xC3}).error(),
            WireError(WireError::BadField{"clipboard.text"}));
  EXPECT_EQ(ClipboardFrame::decode(ByteVec(1048585, 0)).error(),
            WireError(WireError::TooLong{"clipboard frame", 1048585, 1048584}));
}

TEST(AudioFrame, EncodesAndReads) {
  AudioFrame mono;
  mono.mono = true;
  mono.stream = 0x11223344;
  mono.seq = 7;
  mono.sent_us = 0x0102030405060708ull;
  for (int i = 0; i < 100; ++i) mono.samples.push_back(static_cast<std::int16_t>(i - 50));
  auto bytes = AudioFrame::encode(mono);
  ASSERT_EQ(bytes.size(), 980u);
  EXPECT_EQ(ByteVec(bytes.begin(), bytes.begin() + 20),
            (ByteVec{2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 7, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
  auto back = AudioFrame::read(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->samples.size(), 480u);
  EXPECT_TRUE(back->mono);
  EXPECT_EQ(back->stream, mono.stream);
  EXPECT_EQ(back->seq, 7u);
  EXPECT_EQ(back->sent_us, mono.sent_us);
  for (int i = 0; i < 480; ++i) EXPECT_EQ(back->samples[i], i < 100 ? i - 50 : 0) << i;

  AudioFrame stereo;
  stereo.samples.assign(1000, -1);  // 40 more than fit
  auto sbytes = AudioFrame::encode(stereo);
  ASSERT_EQ(sbytes.size(), 1940u);
  EXPECT_EQ(sbytes[0], 1);
  sbytes.push_back(2);  // the start of the next frame stays
  auto sback = AudioFrame::read(sbytes);
  ASSERT_TRUE(sback);
  EXPECT_FALSE(sback->mono);
  EXPECT_EQ(sback->samples, std::vector<std::int16_t>(960, -1));

  EXPECT_EQ(AudioFrame::read(ByteVec{3}).error(), WireError(WireError::BadField{"audio.kind"}));
  EXPECT_EQ(AudioFrame::read(ByteVec(500, 2)).error(),
            WireError(WireError::Short{"audio frame", 500, 980}));
  EXPECT_EQ(AudioFrame::read(ByteVec{1, 0}).error(),
            WireError(WireError::Short{"audio frame", 2, 1940}));
}

TEST(BytesW, EncodesDecodesAndChecks32) {
  const ByteVec a = {1, 2}, none;
  EXPECT_EQ(BytesW::encode(a, none), (ByteVec{0x0A, 2, 1, 2}));
  EXPECT_EQ(BytesW::encode(none, a), (ByteVec{0x12, 2, 1, 2}));
  EXPECT_TRUE(BytesW::encode(none, none).empty());
  auto d = BytesW::decode(ByteVec{0x12, 1, 7, 0x18, 1, 0x0A, 1, 6});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, ByteVec{6});
  EXPECT_EQ(d->extra, ByteVec{7});
  auto bad = BytesW::decode(ByteVec{0x0A, 5});
  ASSERT_FALSE(bad);
  EXPECT_EQ(error_text(bad.error()),
            "malformed message: failed to decode Protobuf message: BytesW.bytes: buffer underflow");

  auto absent = to_array32(none);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  ByteVec k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i);
  auto value = to_array32(k);
  ASSERT_TRUE(value && *value);
  EXPECT_EQ((**value)[31], 31);
  EXPECT_EQ(to_array32(ByteVec(31)).error(), WireError(WireError::BadField{"confirm.nonce"}));
  EXPECT_EQ(to_array32(ByteVec(33)).error(), WireError(WireError::BadField{"confirm.nonce"}));
}
