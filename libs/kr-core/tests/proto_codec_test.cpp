#include "kr_core/proto/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proto = kr_core::proto;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Inner {
  std::uint32_t a = 0;
  std::optional<std::string> note;
  static const proto::MessageDesc desc;
};
constexpr proto::FieldDesc kInnerFields[] = {
    proto::field<&Inner::a, proto::Type::Uint32>(1, "a"),
    proto::field<&Inner::note, proto::Type::String>(2, "note"),
};
const proto::MessageDesc Inner::desc{"InnerT", kInnerFields};

struct Sample {
  bool flag = false;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t s32 = 0;
  std::int64_t s64 = 0;
  std::uint32_t f32 = 0;
  std::uint64_t f64 = 0;
  std::string text;
  Bytes blob;
  std::optional<std::uint32_t> maybe;
  std::vector<std::uint32_t> packed;
  std::vector<std::uint32_t> loose;
  std::vector<std::string> texts;
  std::optional<Inner> inner;
  std::vector<Inner> inners;
  std::uint32_t always = 0;
  static const proto::MessageDesc desc;
};
constexpr proto::FieldDesc kSampleFields[] = {
    proto::field<&Sample::flag, proto::Type::Bool>(1, "flag"),
    proto::field<&Sample::u32, proto::Type::Uint32>(2, "u32"),
    proto::field<&Sample::u64, proto::Type::Uint64>(3, "u64"),
    proto::field<&Sample::s32, proto::Type::Sint32>(4, "s32"),
    proto::field<&Sample::s64, proto::Type::Sint64>(5, "s64"),
    proto::field<&Sample::f32, proto::Type::Fixed32>(6, "f32"),
    proto::field<&Sample::f64, proto::Type::Fixed64>(7, "f64"),
    proto::field<&Sample::text, proto::Type::String>(8, "text"),
    proto::field<&Sample::blob, proto::Type::Bytes>(9, "blob"),
    proto::field<&Sample::maybe, proto::Type::Uint32>(10, "maybe"),
    proto::field<&Sample::packed, proto::Type::Uint32>(11, "packed", proto::kPacked),
    proto::field<&Sample::loose, proto::Type::Uint32>(12, "loose"),
    proto::field<&Sample::texts, proto::Type::String>(13, "texts"),
    proto::message_field<&Sample::inner>(14, "inner", Inner::desc),
    proto::message_field<&Sample::inners>(15, "inners", Inner::desc),
    proto::field<&Sample::always, proto::Type::Uint32>(16, "always", proto::kAlways),
};
const proto::MessageDesc Sample::desc{"SampleT", kSampleFields};

std::string decode_fault(const Bytes& in) {
  auto r = proto::decode<Sample>(in);
  if (r) return "decoded";
  return r.error().to_string();
}

}  // namespace

TEST(ProtoWire, VarintsAndZigzag) {
  struct Case {
    std::uint64_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}},         {1, {0x01}},
      {127, {0x7F}},       {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}}, {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes out;
    proto::put_varint(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_EQ(proto::varint_size(c.value), c.bytes.size());
    auto r = proto::read_varint(c.bytes);
    ASSERT_TRUE(r) << c.value;
    EXPECT_EQ(r->value, c.value);
    EXPECT_EQ(r->length, c.bytes.size());
  }
  // Truncated, eleven bytes long, or a tenth byte beyond the 64th bit.
  EXPECT_FALSE(proto::read_varint(Bytes{0x80, 0x80}));
  EXPECT_FALSE(proto::read_varint(Bytes(10, 0xFF)));
  EXPECT_FALSE(
      proto::read_varint(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
  EXPECT_FALSE(proto::read_varint(Bytes{}));

  EXPECT_EQ(proto::zigzag32(0), 0u);
  EXPECT_EQ(proto::zigzag32(-1), 1u);
  EXPECT_EQ(proto::zigzag32(1), 2u);
  EXPECT_EQ(proto::zigzag32(INT32_MIN), 0xFFFFFFFFu);
  EXPECT_EQ(proto::zigzag32(INT32_MAX), 0xFFFFFFFEu);
  for (std::int32_t v : {0, 1, -1, 1000000, -1000000, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(proto::unzigzag32(proto::zigzag32(v)), v);
  }
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(proto::unzigzag64(proto::zigzag64(v)), v);
  }
}

TEST(ProtoCodec, EncodesExactBytesInFieldOrder) {
  Sample s;
  s.flag = true;
  s.u32 = 300;
  s.s32 = -2;
  s.f32 = 0x01020304;
  s.text = "hi";
  s.maybe = 0;  // present zero is written
  s.packed = {1, 128};
  s.loose = {5, 6};
  s.texts = {"", "x"};  // every entry written, the empty one too
  s.inner = Inner{};    // present but empty: a zero-length nested message
  const Bytes expected = {
      0x08, 0x01,                    // flag
      0x10, 0xAC, 0x02,              // u32
      0x20, 0x03,                    // s32 = -2
      0x35, 0x04, 0x03, 0x02, 0x01,  // f32
      0x42, 0x02, 'h',  'i',         // text
      0x50, 0x00,                    // maybe
      0x5A, 0x03, 0x01, 0x80, 0x01,  // packed
      0x60, 0x05, 0x60, 0x06,        // loose
      0x6A, 0x00, 0x6A, 0x01, 'x',   // texts
      0x72, 0x00,                    // inner
      0x80, 0x01, 0x00,              // always, field 16 at its default
  };
  EXPECT_EQ(proto::encode(s), expected);
  EXPECT_EQ(proto::encoded_size(Sample::desc, &s), expected.size());
}

TEST(ProtoCodec, RoundTripsEveryType) {
  Sample s;
  s.flag = true;
  s.u32 = 0xFFFFFFFF;
  s.u64 = ~0ull;
  s.s32 = INT32_MIN;
  s.s64 = INT64_MIN;
  s.f32 = 7;
  s.f64 = 0x0102030405060708ull;
  s.text = "héllo";
  s.blob = {0, 0xFF, 0x80};
  s.maybe = 9;
  s.packed = {0, 1, 0xFFFFFFFF};
  s.loose = {3};
  s.texts = {"a", "", "b"};
  s.inner = Inner{4, std::string("n")};
  s.inners = {Inner{1, std::nullopt}, Inner{0, std::string()}};
  s.always = 2;
  auto bytes = proto::encode(s);
  auto back = proto::decode<Sample>(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->flag, s.flag);
  EXPECT_EQ(back->u32, s.u32);
  EXPECT_EQ(back->u64, s.u64);
  EXPECT_EQ(back->s32, s.s32);
  EXPECT_EQ(back->s64, s.s64);
  EXPECT_EQ(back->f32, s.f32);
  EXPECT_EQ(back->f64, s.f64);
  EXPECT_EQ(back->text, s.text);
  EXPECT_EQ(back->blob, s.blob);
  EXPECT_EQ(back->maybe, s.maybe);
  EXPECT_EQ(back->packed, s.packed);
  EXPECT_EQ(back->loose, s.loose);
  EXPECT_EQ(back->texts, s.texts);
  ASSERT_TRUE(back->inner);
  EXPECT_EQ(back->inner->a, 4u);
  EXPECT_EQ(back->inner->note, std::optional<std::string>("n"));
  ASSERT_EQ(back->inners.size(), 2u);
  EXPECT_EQ(back->inners[0].note, std::nullopt);
  EXPECT_EQ(back->inners[1].note, std::optional<std::string>(""));
  EXPECT_EQ(back->always, 2u);
}

TEST(ProtoCodec, ReadsTheOtherFormsProto3Allows) {
  // Fields out of order, a repeated plain scalar keeps its last value, a packed field read
  // one value per field and a loose field read packed, a nested message seen twice merges,
  // a uint32 wider than 32 bits keeps its low bits, unknown fields of every wire type skipped.
  const Bytes in = {
      0x10, 0x05,                                                  // u32 = 5
      0x08, 0x01,                                                  // flag
      0x10, 0x80, 0x80, 0x80, 0x80, 0x10,                          // u32 = 2^32 -> 0
      0x58, 0x07,                                                  // packed, one value loose
      0x62, 0x02, 0x01, 0x02,                                      // loose, given packed
      0x72, 0x02, 0x08, 0x03,                                      // inner.a = 3
      0x72, 0x03, 0x12, 0x01, 'z',                                 // inner.note = "z", merged
      0xA8, 0x06, 0x01,                                            // unknown varint (100)
      0xA9, 0x06, 1,    2,    3,    4,    5,    6,    7,    8,     // unknown fixed64
      0xAD, 0x06, 1,    2,    3,    4,                             // unknown fixed32
      0xAA, 0x06, 0x02, 0xFF, 0xFF,                                // unknown bytes, not UTF-8
      0xAB, 0x06, 0x08, 0x01, 0xB3, 0x06, 0xB4, 0x06, 0xAC, 0x06,  // nested unknown groups
  };
  auto r = proto::decode<Sample>(in);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->u32, 0u);
  EXPECT_EQ(r->packed, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(r->loose, (std::vector<std::uint32_t>{1, 2}));
  ASSERT_TRUE(r->inner);
  EXPECT_EQ(r->inner->a, 3u);
  EXPECT_EQ(r->inner->note, std::optional<std::string>("z"));
  EXPECT_FALSE(r->maybe);

  auto empty = proto::decode<Sample>(Bytes{});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->inner);
}

TEST(ProtoCodec, FaultsNameTheFieldPathInnermostFirst) {
  const std::string p = "failed to decode Protobuf message: ";
  struct Case {
    const char* what;
    Bytes in;
    std::string text;
  };
  const Case cases[] = {
      {"truncated key", {0x80}, p + "invalid varint"},
      {"truncated value", {0x10, 0x80}, p + "SampleT.u32: invalid varint"},
      {"field number 0", {0x00, 0x01}, p + "invalid tag value: 0"},
      {"wire type 6", {0x0E}, p + "invalid wire type value: 6"},
      {"wrong wire type",
       {0x12, 0x00},
       p + "SampleT.u32: invalid wire type: LengthDelimited (expected Varint)"},
      {"text wrong type",
       {0x40, 0x01},
       p + "SampleT.text: invalid wire type: Varint (expected LengthDelimited)"},
      {"length past the end", {0x42, 0x05, 'a'}, p + "SampleT.text: buffer underflow"},
      {"fixed32 short", {0x35, 0x01, 0x02}, p + "SampleT.f32: buffer underflow"},
      {"not UTF-8",
       {0x42, 0x01, 0xFF},
       p + "SampleT.text: invalid string value: data is not UTF-8 encoded"},
      {"surrogate",
       {0x42, 0x03, 0xED, 0xA0, 0x80},
       p + "SampleT.text: invalid string value: data is not UTF-8 encoded"},
      {"nested bad UTF-8",
       {0x72, 0x03, 0x12, 0x01, 0xC0},
       p + "InnerT.note: SampleT.inner: invalid string value: data is not UTF-8 encoded"},
      {"packed truncated", {0x5A, 0x01, 0x80}, p + "SampleT.packed: invalid varint"},
      {"stray end group", {0xAC, 0x06}, p + "unexpected end group tag"},
      {"group never ends", {0xAB, 0x06, 0x08, 0x01}, p + "buffer underflow"},
      {"group ends with another number", {0xAB, 0x06, 0xB4, 0x06}, p + "unexpected end group tag"},
      {"key wider than 32 bits",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       p + "invalid key value: 34359738368"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_fault(c.in), c.text) << c.what;
  // The nested fault names both levels.
  EXPECT_EQ(decode_fault({0x72, 0x02, 0x12, 0x05}),
            p + "InnerT.note: SampleT.inner: buffer underflow");
}

TEST(ProtoCodec, SkipsGroupsUpToTheNestingLimit) {
  auto groups = [](int depth) {
    Bytes in;
    for (int i = 0; i < depth; ++i) in.insert(in.end(), {0xAB, 0x06});  // start group 101
    for (int i = 0; i < depth; ++i) in.insert(in.end(), {0xAC, 0x06});  // end group 101
    return in;
  };
  EXPECT_EQ(decode_fault(groups(100)), "decoded");
  EXPECT_EQ(decode_fault(groups(101)),
            "failed to decode Protobuf message: recursion limit reached");
  // Inside a nested message the limit counts the message too.
  Bytes nested = {0x72};
  Bytes body = groups(100);
  proto::put_varint(nested, body.size());
  nested.insert(nested.end(), body.begin(), body.end());
  EXPECT_EQ(decode_fault(nested),
            "failed to decode Protobuf message: SampleT.inner: recursion limit reached");
}
