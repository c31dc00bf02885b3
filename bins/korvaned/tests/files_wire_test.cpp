// The files frames: the bytes the encoder writes, and every rule by which the reader takes or
// refuses a body, with the exact texts its consumer sees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/wire.hpp"
#include "kr_core/proto/wire.hpp"

namespace korvaned::files::wire::codec_test {
namespace {

using B = std::vector<std::uint8_t>;

void put_le(B& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An offer body's fixed part: kind, id 0x11.., flags, total, count.
B offer_head(std::uint32_t count, std::uint8_t flags = 0, std::uint64_t total = 0) {
  B b{1};
  b.insert(b.end(), 16, 0x11);
  b.push_back(flags);
  put_le(b, total, 8);
  put_le(b, count, 4);
  return b;
}

void put_item(B& b, std::uint8_t kind, std::uint64_t size, std::int64_t mtime,
              const std::string& path, std::size_t claimed_len) {
  b.push_back(kind);
  put_le(b, size, 8);
  put_le(b, static_cast<std::uint64_t>(mtime), 8);
  put_le(b, claimed_len, 2);
  b.insert(b.end(), path.begin(), path.end());
}

B offer_one(const std::string& path, std::uint8_t kind = 0) {
  B b = offer_head(1);
  put_item(b, kind, 0, 0, path, path.size());
  return b;
}

B cat(B a, const B& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

B text_bytes(std::uint8_t kind, std::uint8_t reason, const std::string& text, bool with_reason) {
  B b{kind};
  if (with_reason) b.push_back(reason);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

B accept_body(std::uint32_t count, std::size_t entry_bytes) {
  B b{2};
  put_le(b, count, 4);
  b.insert(b.end(), entry_bytes, 0);
  return b;
}

std::string decode_error(const B& body) {
  auto r = decode_body(body);
  return r.ok() ? std::string("decoded") : r.error().to_string();
}

struct Refused {
  const char* what;
  B body;
  std::string error;
};

TEST(FilesFrameDecode, RefusesEachBrokenLayoutWithItsText) {
  const std::string path1025(1025, 'a');
  const Refused cases[] = {
      {"empty body", {}, "files frame: 0 bytes, need 1"},
      {"kind 0", {0}, "unknown control message kind 0"},
      {"kind 7", {7}, "unknown control message kind 7"},
      {"offer id cut", {1, 0x11, 0x11, 0x11}, "offer.id: 3 bytes, need 16"},
      {"offer without flags", B(17, 1), "offer.flags: 0 bytes, need 1"},
      {"offer flags 2", cat(B(17, 1), {2}), "bad field offer.flags"},
      {"offer total cut", cat(B(17, 1), {0, 1, 2, 3}), "offer.total: 3 bytes, need 8"},
      {"offer count cut",
       [] {
         B b = offer_head(0);
         b.pop_back();
         return b;
       }(),
       "offer.count: 3 bytes, need 4"},
      {"count over 100,000", offer_head(100'001), "bad field offer.count"},
      {"count 2, 37 item bytes", cat(offer_head(2), B(37, 0)), "bad field offer.count"},
      {"item kind 2", cat(offer_head(1), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "bad field offer.kind"},
      {"path length 1,025", offer_one(path1025), "bad field offer.path"},
      {"path shorter than said",
       [] {
         B b = offer_head(1);
         put_item(b, 0, 0, 0, "abc", 4);
         return b;
       }(),
       "offer.path: 3 bytes, need 4"},
      {"path not UTF-8", offer_one("a\xff"), "bad field offer.path"},
      {"bytes after the last item", cat(offer_one("a"), {0}), "bad field offer"},
      {"accept count cut", {2, 0, 0}, "accept.count: 2 bytes, need 4"},
      {"accept count 1 in 16 bytes", accept_body(1, 11), "bad field accept.count"},
      {"accept entry bytes over", accept_body(0, 12), "bad field accept.count"},
      {"accept count over 100,000", accept_body(100'001, 0), "bad field accept.count"},
      {"refuse without reason", {3}, "refuse.reason: 0 bytes, need 1"},
      {"refuse detail 201 bytes", text_bytes(3, 4, std::string(201, 'x'), true),
       "bad field refuse.detail"},
      {"refuse detail not UTF-8", text_bytes(3, 4, "\xc3", true), "bad field refuse.detail"},
      {"pause without value", {4}, "pause: 0 bytes, need 1"},
      {"pause 2", {4, 2}, "bad field pause"},
      {"pause with a byte more", {4, 1, 0}, "bad field pause"},
      {"done with a byte more", {5, 0}, "bad field done"},
      {"failed detail 201 bytes", text_bytes(6, 0, std::string(201, 'x'), false),
       "bad field failed.detail"},
      {"failed detail not UTF-8", text_bytes(6, 0, "ok\x80", false), "bad field failed.detail"},
  };
  for (const Refused& c : cases) EXPECT_EQ(decode_error(c.body), c.error) << c.what;
}

// Item fields cut one after another, each short of its own width.
TEST(FilesFrameDecode, ItemFieldsCutShortNameTheFieldAndTheBytesLeft) {
  B item;
  put_item(item, 0, 7, -1, "", 0);  // 19 bytes: kind, size, mtime, path length
  struct Cut {
    std::size_t keep;  // item bytes kept
    std::string error;
  };
  const Cut cuts[] = {
      {0, "offer.kind: 0 bytes, need 1"},
      {5, "offer.size: 4 bytes, need 8"},
      {12, "offer.mtime: 3 bytes, need 8"},
      {18, "offer.path: 1 bytes, need 2"},
  };
  for (const Cut& c : cuts) {
    // Two items counted, the first whole with a 19-byte path, so the count check (38 bytes)
    // passes however much of the second is cut.
    B b = offer_head(2);
    put_item(b, 0, 0, 0, std::string(19, 'p'), 19);
    b.insert(b.end(), item.begin(), item.begin() + static_cast<std::ptrdiff_t>(c.keep));
    EXPECT_EQ(decode_error(b), c.error) << "item cut to " << c.keep << " bytes";
  }
}

TEST(FilesFrameDecode, TakesTheLayoutsAtTheirLimits) {
  // Two items of empty paths in exactly 30 + 38 bytes.
  B two = offer_head(2, 1, 12);
  put_item(two, 0, 12, -5, "", 0);
  put_item(two, 1, 0, 1'700'000'000, "", 0);
  auto offer = decode_body(two);
  ASSERT_TRUE(offer.ok()) << offer.error().to_string();
  const auto* o = offer->as<FilesFrame::Offer>();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->flags, 1);
  EXPECT_EQ(o->total, 12u);
  EXPECT_EQ(o->id.to_hex(), std::string(32, '1'));
  EXPECT_EQ(o->items, (std::vector<OfferItem>{{0, 12, -5, ""}, {1, 0, 1'700'000'000, ""}}));

  const std::string path1024(1024, 'z');
  auto long_path = decode_body(offer_one(path1024));
  ASSERT_TRUE(long_path.ok());
  EXPECT_EQ(long_path->as<FilesFrame::Offer>()->items.at(0).path, path1024);

  auto empty_accept = decode_body(accept_body(0, 0));
  ASSERT_TRUE(empty_accept.ok());
  EXPECT_TRUE(empty_accept->as<FilesFrame::Accept>()->entries.empty());

  EXPECT_EQ(decode_body(B{4, 0}).value(), FilesFrame(FilesFrame::Pause{0}));
  EXPECT_EQ(decode_body(B{4, 1}).value(), FilesFrame(FilesFrame::Pause{1}));
  EXPECT_EQ(decode_body(B{5}).value(), FilesFrame(FilesFrame::Done{}));
  EXPECT_EQ(decode_body(text_bytes(6, 0, std::string(200, 'x'), false)).value(),
            FilesFrame(FilesFrame::Failed{std::string(200, 'x')}));
}

TEST(FilesFrameDecode, RefuseReasonsOutOfRangeAreOtherAndDetailsLoseControlCharacters) {
  struct Reason {
    std::uint8_t wire;
    RefuseReason reason;
  };
  const Reason reasons[] = {{0, RefuseReason::Other},    {1, RefuseReason::FilesOff},
                            {2, RefuseReason::NoRoom},   {3, RefuseReason::NotTaken},
                            {4, RefuseReason::Declined}, {5, RefuseReason::Other},
                            {6, RefuseReason::Other},    {9, RefuseReason::Other}};
  for (const Reason& r : reasons) {
    auto got = decode_body(text_bytes(3, r.wire, "full", true));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->as<FilesFrame::Refuse>()->reason, r.reason) << int{r.wire};
  }
  // A tab and a zero-width space (U+200B) become one space each.
  auto refuse = decode_body(text_bytes(3, 2, "no\troom\u200bhere", true));
  ASSERT_TRUE(refuse.ok());
  EXPECT_EQ(refuse->as<FilesFrame::Refuse>()->detail, "no room here");
  auto failed = decode_body(text_bytes(6, 0, "a\u2028b", false));
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->as<FilesFrame::Failed>()->detail, "a b");
}

TEST(FilesFrameEncode, WritesEachKindByteForByte) {
  kr_core::files::OfferId::Bytes id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i);
  FilesFrame offer(FilesFrame::Offer{kr_core::files::OfferId(id), 0, 5, {{0, 5, 1, "a.txt"}}});
  B want{54, 1};
  want.insert(want.end(), id.begin(), id.end());
  want.push_back(0);
  put_le(want, 5, 8);
  put_le(want, 1, 4);
  put_item(want, 0, 5, 1, "a.txt", 5);
  EXPECT_EQ(encode_record(offer), want);

  EXPECT_EQ(encode_record(FilesFrame::Accept{{{3, 0x0102030405060708}}}),
            (B{17, 2, 1, 0, 0, 0, 3, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(encode_record(FilesFrame::Accept{}), (B{5, 2, 0, 0, 0, 0}));
  EXPECT_EQ(encode_record(FilesFrame::Refuse{RefuseReason::NoRoom, "full"}),
            (B{6, 3, 2, 'f', 'u', 'l', 'l'}));
  EXPECT_EQ(encode_record(FilesFrame::Pause{1}), (B{2, 4, 1}));
  EXPECT_EQ(encode_record(FilesFrame::Done{}), (B{1, 5}));
  EXPECT_EQ(encode_record(FilesFrame::Failed{"x"}), (B{2, 6, 'x'}));
}

TEST(FilesFrameEncode, CutsDetailsAtACharacterBoundaryAndLongPaths) {
  struct Cut {
    const char* what;
    std::string detail;
    std::string sent;
  };
  std::string two_byte;
  for (int i = 0; i < 150; ++i) two_byte += "\xc3\xa9";  // é, 300 bytes
  const std::string three_at_199 = std::string(199, 'a') + "\xe2\x82\xac" + "tail";  // € at 199
  const Cut cuts[] = {
      {"150 two-byte characters", two_byte, two_byte.substr(0, 200)},
      {"a three-byte character at byte 199", three_at_199, std::string(199, 'a')},
      {"250 ASCII bytes", std::string(250, 'q'), std::string(200, 'q')},
      {"exactly 200 bytes", std::string(200, 'q'), std::string(200, 'q')},
  };
  for (const Cut& c : cuts) {
    for (const bool refuse : {true, false}) {
      const B bytes = refuse ? encode_record(FilesFrame::Refuse{RefuseReason::Declined, c.detail})
                             : encode_record(FilesFrame::Failed{c.detail});
      const auto len = kr_core::proto::read_varint(bytes);
      ASSERT_TRUE(len.has_value());
      const std::size_t head = len->length + (refuse ? 2 : 1);
      EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end()), c.sent)
          << c.what;
      // What is sent is always read back whole.
      EXPECT_TRUE(
          decode_body(B(bytes.begin() + static_cast<std::ptrdiff_t>(len->length), bytes.end()))
              .ok())
          << c.what;
    }
  }
  // A path over 65,535 bytes goes as its first 65,535.
  const std::string huge(70'000, 'p');
  const B bytes = encode_record(FilesFrame::Offer{{}, 0, 0, {{0, 0, 0, huge}}});
  const auto len = kr_core::proto::read_varint(bytes);
  ASSERT_TRUE(len.has_value());
  EXPECT_EQ(len->value, 30u + 19u + 65'535u);
  EXPECT_EQ(bytes.size(), len->length + len->value);
}

TEST(FilesFrameEncode, EveryFrameReadsBackAsWritten) {
  const FilesFrame frames[] = {
      FilesFrame::Offer{kr_core::files::OfferId::from_hex(std::string(32, 'f')).value(),
                        1,
                        1ull << 40,
                        {{1, 0, -1, "dir"}, {0, 1ull << 40, INT64_MIN, "dir/\xe2\x82\xac.bin"}}},
      FilesFrame::Accept{{{0, 0}, {UINT32_MAX, UINT64_MAX}}},
      FilesFrame::Refuse{RefuseReason::FilesOff, ""},
      FilesFrame::Pause{0},
      FilesFrame::Done{},
      FilesFrame::Failed{"the disk is full"},
  };
  for (const FilesFrame& f : frames) {
    const B bytes = encode_record(f);
    const auto len = kr_core::proto::read_varint(bytes);
    ASSERT_TRUE(len.has_value());
    ASSERT_EQ(len->length + len->value, bytes.size());
    auto back =
        decode_body(B(bytes.begin() + static_cast<std::ptrdiff_t>(len->length), bytes.end()));
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, f);
  }
}

TEST(FilesFramePrefix, ReadsLengthsAndRefusesBrokenOnes) {
  EXPECT_EQ(read_prefix(B{0x80}).kind, PrefixRead::Kind::More);
  // A non-shortest form of 0 is taken.
  const PrefixRead zero = read_prefix(B{0x80, 0x00});
  EXPECT_EQ(zero.kind, PrefixRead::Kind::Length);
  EXPECT_EQ(zero.length, 0u);
  const PrefixRead big = read_prefix(B{0xc0, 0x80, 0x80, 0x02});  // 4,194,368
  EXPECT_EQ(big.kind, PrefixRead::Kind::Length);
  EXPECT_EQ(big.length, 4'194'368u);
  EXPECT_EQ(read_prefix(B(9, 0xff)).kind, PrefixRead::Kind::More);
  EXPECT_EQ(read_prefix(B(10, 0xff)).kind, PrefixRead::Kind::Broken);
  B over(9, 0xff);
  over.push_back(0x02);  // past 64 bits
  EXPECT_EQ(read_prefix(over).kind, PrefixRead::Kind::Broken);
  EXPECT_EQ(broken_prefix().to_string(),
            "malformed message: failed to decode Protobuf message: invalid varint");

  EXPECT_FALSE(check_length(4'194'368).has_value());
  ASSERT_TRUE(check_length(4'194'369).has_value());
  EXPECT_EQ(check_length(4'194'369)->to_string(),
            "files frame: 4194369 bytes, at most 4194368 allowed");
}

}  // namespace
}  // namespace korvaned::files::wire::codec_test
