#include "net/session/image_frame.hpp"

#include <array>
#include <string_view>

#include "kr_core/proto/utf8.hpp"
#include "kr_core/proto/wire.hpp"
#include "le_bytes.hpp"

namespace kr_link::net::session {

using detail::put_le;
using detail::read_le;
using kr_core::Err;
using kr_core::msg::WireError;

namespace {

constexpr std::string_view kImageFrame = "image frame";
constexpr std::string_view kClipboardImage = "clipboard image";

// The PNG signature, then the first chunk's header: length 13 (big-endian) and "IHDR".
constexpr std::array<std::uint8_t, 16> kPngStart{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
constexpr std::size_t kPngWidthAt = 16;
constexpr std::size_t kPngHeightAt = 20;

std::uint32_t read_be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

}  // namespace

std::vector<std::uint8_t> encode_image_frame(const ClipboardImage& image) {
  const std::string_view text = image.text ? std::string_view(*image.text) : std::string_view();
  const std::uint64_t len = kImageHeadBytes + text.size() + image.png.size();
  std::vector<std::uint8_t> out;
  out.reserve(kr_core::proto::varint_size(len) + len);
  kr_core::proto::put_varint(out, len);
  put_le(out, image.id);
  put_le(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

kr_core::Result<std::optional<ImageHead>, WireError> read_image_head(
    std::span<const std::uint8_t> buffer) {
  auto v = kr_core::proto::read_varint(buffer);
  if (!v) {
    if (buffer.size() < kr_core::proto::kMaxVarintBytes) return std::optional<ImageHead>{};
    return Err{WireError{WireError::Malformed{"the image frame's length is not a varint"}}};
  }
  if (v->value > kImageFrameLimit) {
    return Err{WireError{WireError::TooLong{kImageFrame, v->value, kImageFrameLimit}}};
  }
  if (v->value < kImageFrameMin) {
    return Err{WireError{WireError::Short{kImageFrame, v->value, kImageFrameMin}}};
  }
  return std::optional<ImageHead>{ImageHead{v->length, v->value}};
}

std::uint64_t image_id(std::span<const std::uint8_t> body) {
  return read_le<std::uint64_t>(body, 0);
}

kr_core::Result<ClipboardImage, WireError> decode_image_body(std::span<const std::uint8_t> body) {
  if (body.size() < kImageFrameMin) {
    return Err{WireError{WireError::Short{kImageFrame, body.size(), kImageFrameMin}}};
  }
  const std::size_t text_len = read_le<std::uint32_t>(body, 8);
  if (text_len > kImageTextLimit || text_len >= body.size() - kImageHeadBytes) {
    return Err{WireError{WireError::BadField{"image.text_len"}}};
  }
  const std::string_view text(reinterpret_cast<const char*>(body.data()) + kImageHeadBytes,
                              text_len);
  if (!kr_core::proto::is_utf8(text)) return Err{WireError{WireError::BadField{"image.text"}}};
  const auto png = body.subspan(kImageHeadBytes + text_len);
  if (png.size() > kImagePngLimit) {
    return Err{WireError{WireError::TooLong{kClipboardImage, png.size(), kImagePngLimit}}};
  }
  if (png.size() < kImagePngMin || !std::equal(kPngStart.begin(), kPngStart.end(), png.begin())) {
    return Err{WireError{WireError::BadField{"image.png"}}};
  }
  const auto width = read_be32(png, kPngWidthAt);
  const auto height = read_be32(png, kPngHeightAt);
  if (width == 0 || width > kImageSideLimit || height == 0 || height > kImageSideLimit) {
    return Err{WireError{WireError::BadField{"image.size"}}};
  }
  ClipboardImage img;
  img.id = image_id(body);
  if (text_len > 0) img.text.emplace(text);
  img.png.assign(png.begin(), png.end());
  return img;
}

}  // namespace kr_link::net::session
