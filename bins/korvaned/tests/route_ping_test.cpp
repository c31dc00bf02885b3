// The route ping and its answer through the one codec and the link's bytes: every field of a
// table of records, with the edge values of each packed field, comes back as it went, at the
// offsets the datagram layout gives it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/route_ping.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/net/session/input_datagram.hpp"

namespace korvaned::engine::testing::route_ping_test {
namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The record through the codec, the link's bytes and back.
RouteDatagram over_the_wire(const RouteDatagram& sent, std::vector<std::uint8_t>& bytes) {
  bytes = kr_link::encode_datagram(kr_link::InputDatagram{encode_route_datagram(sent)});
  auto decoded = kr_link::net::session::decode_datagram(bytes);
  EXPECT_TRUE(decoded.ok());
  return decode_route_datagram(std::get<kr_link::OtherDatagram>(decoded.value()));
}

TEST(RoutePing, PingsComeBackFieldByFieldAtTheirOffsets) {
  const std::vector<RoutePing> table = {
      {},
      {1, 1, 1, GuestCode::NoGuest, CaptureHealth::Off},
      {0xffffffffU, 0xffffffffU, 0xffffffffU, GuestCode::Leaving, CaptureHealth::Blind},
      {0x01020304U, 0x80000000U, 0x7fffffffU, GuestCode::Guest, CaptureHealth::Ok},
      {0x80000000U, 0, 0, GuestCode::Flagged, CaptureHealth::Unknown},
      {0, 0xa1b2c3d4U, 0, GuestCode::Unsaid, CaptureHealth::Off},
  };
  for (const RoutePing& ping : table) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(over_the_wire(ping, bytes), RouteDatagram{ping}) << ping.seq << " " << ping.sent_ms;
    ASSERT_EQ(bytes.size(), kr_link::kOtherDatagramSize);
    EXPECT_EQ(bytes[0], kr_link::kOtherChannel);
    EXPECT_EQ(bytes[1], 0) << "a ping is no reply and says nothing of a battery";
    EXPECT_EQ(bytes[2], static_cast<std::uint8_t>(ping.guest));
    EXPECT_EQ(bytes[3], static_cast<std::uint8_t>(ping.capture));
    EXPECT_EQ(le32(bytes, 4), ping.seq);
    EXPECT_EQ(le32(bytes, 8), ping.sent_ms);
    EXPECT_EQ(le32(bytes, 12), ping.generation);
    EXPECT_EQ(le32(bytes, 16), 0u);
    EXPECT_EQ(le32(bytes, 20), 0u);
  }
}

TEST(RoutePing, PongsComeBackFieldByFieldAtTheirOffsets) {
  const std::vector<RoutePong> table = {
      {},
      {1, 1, 1, 1, 1, GuestCode::NoGuest, CaptureHealth::Off, false},
      {0xffffffffU, 0xffffffffU, 0xffffffffU, 0xffff, 0xffff, GuestCode::Leaving,
       CaptureHealth::Blind, true},
      {7, 0x80000000U, 5, 0xffff, 0, GuestCode::Guest, CaptureHealth::Ok, std::nullopt},
      {0x80000000U, 0, 0, 0, 0xffff, GuestCode::Flagged, CaptureHealth::Unknown, true},
      {0, 0x89abcdefU, 0x12345678U, 0x8000, 0x7fff, GuestCode::Unsaid, CaptureHealth::Ok, false},
  };
  for (const RoutePong& pong : table) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(over_the_wire(pong, bytes), RouteDatagram{pong}) << pong.seq << " " << pong.sent_ms;
    ASSERT_EQ(bytes.size(), kr_link::kOtherDatagramSize);
    EXPECT_EQ(bytes[0], kr_link::kOtherChannel);
    const std::uint8_t flags = !pong.on_battery ? 1 : *pong.on_battery ? 7 : 3;
    EXPECT_EQ(bytes[1], flags);
    EXPECT_EQ(bytes[2], static_cast<std::uint8_t>(pong.guest));
    EXPECT_EQ(bytes[3], static_cast<std::uint8_t>(pong.capture));
    EXPECT_EQ(le32(bytes, 4), pong.seq);
    EXPECT_EQ(le32(bytes, 8), pong.sent_ms);
    EXPECT_EQ(le32(bytes, 12), pong.epoch);
    EXPECT_EQ(le16(bytes, 16), pong.wait_p50_us);
    EXPECT_EQ(le16(bytes, 18), pong.wait_p99_us);
    EXPECT_EQ(le32(bytes, 20), 0u);
  }
}

TEST(RoutePing, CodesPastTheirRangeReadAsUnsaid) {
  kr_link::OtherDatagram d;
  d.first = 5;
  d.second = 4;
  EXPECT_EQ(decode_route_datagram(d), RouteDatagram{RoutePing{}});
  d.flag = true;
  d.first = 0xff;
  d.second = 0xff;
  EXPECT_EQ(decode_route_datagram(d), RouteDatagram{RoutePong{}});
}

}  // namespace
}  // namespace korvaned::engine::testing::route_ping_test
