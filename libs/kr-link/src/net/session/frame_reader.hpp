#pragma once
// Length-prefixed frames from one receive stream, read in chunks of at most 4096 bytes. A
// length over the frame's limit is refused as soon as its prefix is in.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "kr_core/msg/frame.hpp"
#include "kr_link/net/transport_names.hpp"
#include "kr_link/quic/connection.hpp"

namespace kr_link::net::session {

inline constexpr std::size_t kFrameReadChunk = 4096;

class FrameReader {
 public:
  // The frame-length function: kr_core::msg::read_control_frame_len, read_clipboard_frame_len.
  using LengthFn = kr_core::Result<std::optional<kr_core::msg::Frame>, kr_core::msg::WireError> (*)(
      kr_core::msg::Bytes);

  struct EndOfStream {};
  // A frame body, the clean end, a WireError (a bad length, or the stream ending inside a frame),
  // or the stream's failure.
  using Outcome =
      std::variant<std::vector<std::uint8_t>, EndOfStream, kr_core::msg::WireError, StreamError>;

  FrameReader(RecvStream stream, LengthFn length) : stream_(std::move(stream)), length_(length) {}

  asio::awaitable<Outcome> next();
  RecvStream& stream() { return stream_; }

 private:
  RecvStream stream_;
  LengthFn length_;
  std::vector<std::uint8_t> buf_;
};

}  // namespace kr_link::net::session
