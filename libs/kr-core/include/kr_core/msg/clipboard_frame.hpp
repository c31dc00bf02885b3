#pragma once

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/proto/wire.hpp"
#include "kr_core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr_core::msg {

// One clipboard text item on the clipboard stream: after the length prefix, the sender's number
// for the content (8 bytes, little-endian) and the UTF-8 text.
struct ClipboardFrame {
  std::uint64_t number = 0;
  std::string text;

  // The whole frame, prefix included. The text is neither checked nor cut.
  static std::vector<std::uint8_t> encode(std::uint64_t number, std::string_view text);
  // Reads the body that read_clipboard_frame_len gave. The text is taken as it is, without the
  // received-text rule.
  static Result<ClipboardFrame, WireError> decode(proto::Bytes body);
};

}  // namespace kr_core::msg
