#pragma once
// What the link carries for the engine without looking inside: key records, input datagrams,
// clipboard items, clipboard images and audio frames, as the Link operations take them and the
// link events give them back.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kr_core/msg/audio_frame.hpp"

namespace kr_link {

// One key on the key stream (32 bytes on the wire).
struct KeyRecord {
  std::uint32_t epoch = 0;
  std::uint32_t seq = 0;
  std::uint16_t page = 0;
  std::uint16_t usage = 0;
  bool down = false;
  std::uint16_t waited_ms = 0;
  std::uint64_t stamp = 0;
  std::uint32_t extra = 0;
  bool operator==(const KeyRecord&) const = default;
};

// Channel 1: the pointer state the engine sends at a pace tick.
struct PointerDatagram {
  bool accelerated = false;
  std::uint8_t buttons = 0;
  std::uint8_t transitions = 0;
  std::uint32_t route_stamp = 0;
  std::uint32_t count = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t wheel_v = 0;
  std::int32_t wheel_h = 0;
  bool operator==(const PointerDatagram&) const = default;
};

// Channel 2: a flag, an optional yes/no, two one-byte fields, a 64-bit and two 32-bit fields.
struct OtherDatagram {
  bool flag = false;
  std::optional<bool> yes_no;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::uint64_t wide = 0;
  std::uint32_t word_a = 0;
  std::uint32_t word_b = 0;
  bool operator==(const OtherDatagram&) const = default;
};

using InputDatagram = std::variant<PointerDatagram, OtherDatagram>;

inline constexpr std::uint8_t kPointerChannel = 1;
inline constexpr std::uint8_t kOtherChannel = 2;
inline constexpr std::size_t kPointerDatagramSize = 32;
inline constexpr std::size_t kOtherDatagramSize = 24;

// The datagram's bytes: 32 on channel 1, 24 on channel 2; bytes that carry no field are zero.
std::vector<std::uint8_t> encode_datagram(const InputDatagram& d);

// One clipboard text item with the sender's 64-bit value for it.
struct ClipboardItem {
  std::uint64_t stamp = 0;
  std::string text;
  bool operator==(const ClipboardItem&) const = default;
};

// One whole clipboard image: the PNG, an optional text, the sender's id.
struct ClipboardImage {
  std::uint64_t id = 0;
  std::optional<std::string> text;
  std::vector<std::uint8_t> png;
  bool operator==(const ClipboardImage&) const = default;
};

// An audio frame as the audio queue holds it: the frame and when Link::send_audio queued it.
struct QueuedAudio {
  kr_core::msg::AudioFrame frame;
  std::chrono::steady_clock::time_point queued_at;
};

}  // namespace kr_link
