#include "kr_link/net/session/input_datagram.hpp"

#include <string_view>

#include "le_bytes.hpp"

namespace kr_link::net::session {

using detail::read_le;
using kr_core::Err;
using kr_core::msg::WireError;

namespace {

constexpr std::string_view kDatagram = "datagram";

constexpr std::uint8_t kFlagBit = 0x01;
constexpr std::uint8_t kYesNoPresentBit = 0x02;
constexpr std::uint8_t kYesNoValueBit = 0x04;

std::uint8_t keep_in(std::uint8_t v, std::uint8_t lo, std::uint8_t hi) {
  return v >= lo && v <= hi ? v : 0;
}

}  // namespace

kr_core::Result<InputDatagram, WireError> decode_datagram(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return Err{WireError{WireError::Short{kDatagram, 0, 1}}};
  const std::uint8_t channel = bytes[0];
  std::size_t need = 0;
  if (channel == kPointerChannel) {
    need = kPointerDatagramSize;
  } else if (channel == kOtherChannel) {
    need = kOtherDatagramSize;
  } else {
    return Err{WireError{WireError::UnknownDatagramChannel{channel}}};
  }
  if (bytes.size() < need) return Err{WireError{WireError::Short{kDatagram, bytes.size(), need}}};
  if (bytes.size() > need) {
    return Err{WireError{WireError::TooLong{kDatagram, bytes.size(), need}}};
  }
  if (channel == kPointerChannel) {
    PointerDatagram p;
    p.accelerated = (bytes[1] & kFlagBit) != 0;
    p.buttons = keep_in(bytes[2], 1, 2);
    p.transitions = bytes[3];
    p.route_stamp = read_le<std::uint32_t>(bytes, 4);
    p.count = read_le<std::uint32_t>(bytes, 8);
    p.x = read_le<std::int32_t>(bytes, 12);
    p.y = read_le<std::int32_t>(bytes, 16);
    p.wheel_v = read_le<std::int32_t>(bytes, 20);
    p.wheel_h = read_le<std::int32_t>(bytes, 24);
    return InputDatagram{p};
  }
  OtherDatagram o;
  o.flag = (bytes[1] & kFlagBit) != 0;
  if (bytes[1] & kYesNoPresentBit) o.yes_no = (bytes[1] & kYesNoValueBit) != 0;
  o.first = keep_in(bytes[2], 1, 4);
  o.second = keep_in(bytes[3], 1, 3);
  o.wide = read_le<std::uint64_t>(bytes, 4);
  o.word_a = read_le<std::uint32_t>(bytes, 12);
  o.word_b = read_le<std::uint32_t>(bytes, 16);
  return InputDatagram{o};
}

}  // namespace kr_link::net::session
