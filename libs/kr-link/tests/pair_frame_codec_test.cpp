#include "net/pairing/pair_frame_codec.hpp"

#include "kr_core/msg/envelope.hpp"
#include "kr_core/proto/wire.hpp"

#include <gtest/gtest.h>

namespace kr_link::net::pairing {
namespace {

using kr_core::Platform;
using kr_core::msg::WireError;
using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> filled(std::uint8_t v) {
  std::array<std::uint8_t, 32> a{};
  a.fill(v);
  return a;
}

// The frame read back from its own encoding, prefix checked.
kr_core::Result<PairFrame, WireError> round_trip(const Bytes& framed) {
  auto len = read_pair_frame_len(framed);
  EXPECT_TRUE(len.ok() && len->has_value());
  EXPECT_EQ((*len)->total, framed.size());
  return decode_pair_frame((*len)->body);
}

Bytes framed(std::uint32_t kind, const Bytes& body) {
  return kr_core::msg::Envelope::encode_framed(kind, body);
}

Bytes body_of(const Bytes& frame) {
  auto len = read_pair_frame_len(frame);
  const auto b = (*len)->body;
  return {b.begin(), b.end()};
}

TEST(PairFrameCodec, EveryFrameReadsBackAsWritten) {
  const std::vector<PairFrame> frames = {
      Pake{Bytes(33, 0x53), std::nullopt},     Pake{Bytes(33, 7), filled(9)},
      Confirm{filled(1), std::nullopt},        Confirm{filled(1), filled(2)},
      PairHello{"desk", Platform::Windows},    PairHello{"", Platform::Other},
      PairFailed{pair::PairFailReason::Other}, PairFailed{pair::PairFailReason::Burned},
  };
  for (const auto& f : frames) {
    const auto back = round_trip(encode_pair_frame(f));
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, f);
  }
}

TEST(PairFrameCodec, BytesOnTheWire) {
  // Kind 35 with reason 0: an empty body, so the envelope holds only its kind.
  EXPECT_EQ(encode_pair_frame(PairFailed{pair::PairFailReason::Other}), (Bytes{0x02, 0x08, 0x23}));
  EXPECT_EQ(encode_pair_frame(PairFailed{pair::PairFailReason::Burned}),
            (Bytes{0x06, 0x08, 0x23, 0x12, 0x02, 0x08, 0x03}));
  EXPECT_EQ(encode_pair_frame(PairHello{"ab", Platform::Linux}),
            (Bytes{0x0f, 0x08, 0x22, 0x12, 0x0b, 0x0a, 0x02, 'a', 'b', 0x12, 0x05, 'l', 'i', 'n',
                   'u', 'x'}));
}

TEST(PairFrameCodec, LongTextsAreCutWhenSent) {
  const auto back = round_trip(encode_pair_frame(PairHello{std::string(300, 'x'), Platform::Ios}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::get<PairHello>(*back).seat_name, std::string(200, 'x'));
}

TEST(PairFrameCodec, ReceivedFramesAreChecked) {
  const auto bytes_w = [](const Bytes& bytes, const Bytes& extra) {
    Bytes out;
    if (!bytes.empty()) {
      out.push_back(0x0a);
      out.push_back(static_cast<std::uint8_t>(bytes.size()));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (!extra.empty()) {
      out.push_back(0x12);
      out.push_back(static_cast<std::uint8_t>(extra.size()));
      out.insert(out.end(), extra.begin(), extra.end());
    }
    return out;
  };
  const auto hello = [](const std::string& name, const std::string& platform) {
    Bytes out{0x0a};
    kr_core::proto::put_varint(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0x12);
    kr_core::proto::put_varint(out, platform.size());
    out.insert(out.end(), platform.begin(), platform.end());
    return out;
  };
  struct Case {
    const char* what;
    Bytes frame;
    WireError error;
  };
  const std::vector<Case> cases = {
      {"commitment of 31 bytes", framed(32, bytes_w(Bytes(33, 1), Bytes(31, 2))),
       WireError::BadField{"pake.commit"}},
      {"MAC of 31 bytes", framed(33, bytes_w(Bytes(31, 1), {})),
       WireError::BadField{"confirm.mac"}},
      {"no MAC", framed(33, bytes_w({}, Bytes(32, 2))), WireError::BadField{"confirm.mac"}},
      {"nonce of 33 bytes", framed(33, bytes_w(Bytes(32, 1), Bytes(33, 2))),
       WireError::BadField{"confirm.nonce"}},
      {"seat name of 201 bytes", framed(34, hello(std::string(201, 'a'), "linux")),
       WireError::BadField{"pair_hello.seat_name"}},
      {"platform of 201 bytes", framed(34, hello("a", std::string(201, 'l'))),
       WireError::BadField{"pair_hello.platform"}},
      {"kind 36", framed(36, {}), WireError::UnknownControlKind{36}},
      {"kind 1", framed(1, {}), WireError::UnknownControlKind{1}},
  };
  for (const auto& c : cases) {
    const auto r = decode_pair_frame(body_of(c.frame));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(PairFrameCodec, MalformedFramesNameTheField) {
  // PairHello whose seat_name arrives as a varint.
  const auto r = decode_pair_frame(body_of(framed(34, {0x08, 0x01})));
  ASSERT_FALSE(r.ok());
  const auto* m = r.error().as<WireError::Malformed>();
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("PairHello.seat_name"), std::string::npos) << m->text;
}

TEST(PairFrameCodec, ReceivedValuesAreReadLeniently) {
  struct Case {
    const char* what;
    Bytes frame;
    PairFrame want;
  };
  const std::vector<Case> cases = {
      {"reason 9 reads as 0", framed(35, {0x08, 0x09}), PairFailed{pair::PairFailReason::Other}},
      {"reason 4", framed(35, {0x08, 0x04}), PairFailed{pair::PairFailReason::Outdated}},
      {"unknown platform", framed(34, {0x0a, 0x01, 'a', 0x12, 0x04, 'b', 'e', 'o', 's'}),
       PairHello{"a", Platform::Other}},
      {"tab in the seat name", framed(34, {0x0a, 0x03, 'a', '\t', 'b'}),
       PairHello{"a b", Platform::Other}},
      {"unknown field skipped", framed(35, {0x18, 0x05, 0x08, 0x02}),
       PairFailed{pair::PairFailReason::NoWindow}},
  };
  for (const auto& c : cases) {
    const auto r = decode_pair_frame(body_of(c.frame));
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.what;
  }
}

TEST(PairFrameCodec, LengthAboveTheLimitIsRefusedFromThePrefix) {
  const Bytes at_limit = {0x80, 0x08};  // 1024, no body yet
  const auto wait = read_pair_frame_len(at_limit);
  ASSERT_TRUE(wait.ok());
  EXPECT_FALSE(wait->has_value());
  const Bytes over = {0x81, 0x08};  // 1025
  const auto r = read_pair_frame_len(over);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), WireError(WireError::TooLong{"pairing frame", 1025, 1024}));
  EXPECT_EQ(r.error().to_string(), "pairing frame: 1025 bytes, at most 1024 allowed");
}

}  // namespace
}  // namespace kr_link::net::pairing
