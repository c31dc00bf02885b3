#include "engine/route_ping.hpp"

namespace korvaned::engine {

namespace {

constexpr std::uint64_t kRoutePingLow32 = 0xffffffffULL;

std::uint64_t ping_seq_and_time(std::uint32_t seq, std::uint32_t sent_ms) {
  return std::uint64_t{seq} | (std::uint64_t{sent_ms} << 32);
}

GuestCode ping_guest_code(std::uint8_t byte) {
  return byte <= static_cast<std::uint8_t>(GuestCode::Leaving) ? static_cast<GuestCode>(byte)
                                                               : GuestCode::Unsaid;
}

CaptureHealth ping_capture_code(std::uint8_t byte) {
  return byte <= static_cast<std::uint8_t>(CaptureHealth::Blind) ? static_cast<CaptureHealth>(byte)
                                                                 : CaptureHealth::Unknown;
}

}  // namespace

kr_link::OtherDatagram encode_route_datagram(const RouteDatagram& d) {
  kr_link::OtherDatagram out;
  if (const auto* ping = std::get_if<RoutePing>(&d)) {
    out.wide = ping_seq_and_time(ping->seq, ping->sent_ms);
    out.word_a = ping->generation;
    out.first = static_cast<std::uint8_t>(ping->guest);
    out.second = static_cast<std::uint8_t>(ping->capture);
    return out;
  }
  const auto& pong = std::get<RoutePong>(d);
  out.flag = true;
  out.yes_no = pong.on_battery;
  out.wide = ping_seq_and_time(pong.seq, pong.sent_ms);
  out.word_a = pong.epoch;
  out.word_b = std::uint32_t{pong.wait_p50_us} | (std::uint32_t{pong.wait_p99_us} << 16);
  out.first = static_cast<std::uint8_t>(pong.guest);
  out.second = static_cast<std::uint8_t>(pong.capture);
  return out;
}

RouteDatagram decode_route_datagram(const kr_link::OtherDatagram& d) {
  const auto seq = static_cast<std::uint32_t>(d.wide & kRoutePingLow32);
  const auto sent_ms = static_cast<std::uint32_t>(d.wide >> 32);
  if (!d.flag)
    return RoutePing{seq, sent_ms, d.word_a, ping_guest_code(d.first), ping_capture_code(d.second)};
  return RoutePong{seq,
                   sent_ms,
                   d.word_a,
                   static_cast<std::uint16_t>(d.word_b & 0xffffU),
                   static_cast<std::uint16_t>(d.word_b >> 16),
                   ping_guest_code(d.first),
                   ping_capture_code(d.second),
                   d.yes_no};
}

}  // namespace korvaned::engine
