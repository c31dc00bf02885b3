#include "kr_core/msg/frame.hpp"

namespace kr_core::msg {

Result<std::optional<Frame>, WireError> read_frame_len(Bytes buffer, std::size_t limit,
                                                       std::string_view frame_name) {
  auto prefix = proto::read_varint(buffer);
  if (!prefix) {
    // Fewer than ten bytes may still be a prefix that is arriving.
    if (buffer.size() < proto::kMaxVarintBytes) return std::optional<Frame>{};
    return Err{
        WireError{WireError::Malformed{"failed to decode Protobuf message: invalid varint"}}};
  }
  if (prefix->value > limit) {
    return Err{WireError{WireError::TooLong{frame_name, prefix->value, limit}}};
  }
  const auto declared = static_cast<std::size_t>(prefix->value);
  if (buffer.size() - prefix->length < declared) return std::optional<Frame>{};
  return std::optional<Frame>{
      Frame{prefix->length + declared, buffer.subspan(prefix->length, declared)}};
}

Result<std::optional<Frame>, WireError> read_control_frame_len(Bytes buffer) {
  return read_frame_len(buffer, kControlFrameLimit, kControlFrame);
}

Result<std::optional<Frame>, WireError> read_clipboard_frame_len(Bytes buffer) {
  return read_frame_len(buffer, kClipboardFrameLimit, kClipboardFrame);
}

}  // namespace kr_core::msg
