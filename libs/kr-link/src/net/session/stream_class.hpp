#pragma once
// The first byte of every unidirectional stream of a link session names what the stream carries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::session {

enum class StreamClass : std::uint8_t {
  Control = 0,    // control frames, the Hello first
  Keys = 1,       // back-to-back 32-byte key records
  Clipboard = 2,  // clipboard frames
  Audio = 3,      // audio frames
  Image = 4,      // clipboard image frames
};

inline constexpr std::size_t kStreamClassCount = 5;

// The class a first byte names; nothing for a byte above 4.
constexpr std::optional<StreamClass> stream_class_of(std::uint8_t byte) {
  if (byte >= kStreamClassCount) return std::nullopt;
  return static_cast<StreamClass>(byte);
}

constexpr std::size_t index_of(StreamClass c) {
  return static_cast<std::size_t>(c);
}

// The QUIC send priority of each class's outgoing stream: keys first, images last.
constexpr int send_priority(StreamClass c) {
  constexpr std::array<int, kStreamClassCount> kPriority{0, 100, -100, -10, -200};
  return kPriority[index_of(c)];
}

}  // namespace kr_link::net::session
