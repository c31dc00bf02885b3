#pragma once

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/proto/wire.hpp"
#include "kr_core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Length-prefixed frames: a varint that holds the number of bytes that follow it.
namespace kr_core::msg {

using Bytes = proto::Bytes;

inline constexpr std::size_t kControlFrameLimit = 4096;
inline constexpr std::size_t kClipboardFrameLimit = 1048576 + 8;
inline constexpr std::string_view kControlFrame = "control frame";
inline constexpr std::string_view kClipboardFrame = "clipboard frame";

struct Frame {
  std::size_t total;  // bytes the whole frame takes, prefix included
  Bytes body;         // view into the caller's buffer
};

// One frame from the front of `buffer`, or nothing when more bytes are needed. A declared length
// above `limit` is refused from the prefix alone. Never consumes: the caller drops `total` bytes
// once it has used the body.
Result<std::optional<Frame>, WireError> read_frame_len(Bytes buffer, std::size_t limit,
                                                       std::string_view frame_name);
Result<std::optional<Frame>, WireError> read_control_frame_len(Bytes buffer);
Result<std::optional<Frame>, WireError> read_clipboard_frame_len(Bytes buffer);

}  // namespace kr_core::msg
