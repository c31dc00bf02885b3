#include "kr_core/msg/clipboard_frame.hpp"

#include "kr_core/msg/frame.hpp"
#include "kr_core/proto/utf8.hpp"

namespace kr_core::msg {

namespace {
constexpr std::size_t kNumberBytes = 8;
}

std::vector<std::uint8_t> ClipboardFrame::encode(std::uint64_t number, std::string_view text) {
  const std::uint64_t len = kNumberBytes + text.size();
  std::vector<std::uint8_t> out;
  out.reserve(proto::varint_size(len) + len);
  proto::put_varint(out, len);
  proto::put_fixed64(out, number);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Result<ClipboardFrame, WireError> ClipboardFrame::decode(proto::Bytes body) {
  if (body.size() > kClipboardFrameLimit) {
    return Err{WireError{WireError::TooLong{kClipboardFrame, body.size(), kClipboardFrameLimit}}};
  }
  if (body.size() < kNumberBytes) {
    return Err{WireError{WireError::Short{kClipboardFrame, body.size(), kNumberBytes}}};
  }
  ClipboardFrame f;
  for (std::size_t i = 0; i < kNumberBytes; ++i) {
    f.number |= static_cast<std::uint64_t>(body[i]) << (8 * i);
  }
  f.text.assign(reinterpret_cast<const char*>(body.data()) + kNumberBytes,
                body.size() - kNumberBytes);
  if (!proto::is_utf8(f.text)) return Err{WireError{WireError::BadField{"clipboard.text"}}};
  return f;
}

}  // namespace kr_core::msg
