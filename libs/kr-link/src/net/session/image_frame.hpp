#pragma once
// A clipboard image on its own stream: a varint body length, then the image's id (u64), the
// text's length (u32), the UTF-8 text and the PNG file. Integers little-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::session {

// 16 MiB of PNG, 1 MiB of text and the 12-byte head.
inline constexpr std::uint64_t kImageFrameLimit = 17'825'804;
inline constexpr std::size_t kImageHeadBytes = 12;
inline constexpr std::uint64_t kImageFrameMin = kImageHeadBytes + 1;
inline constexpr std::size_t kImageTextLimit = 1'048'576;
inline constexpr std::size_t kImagePngLimit = 16'777'216;
inline constexpr std::size_t kImagePngMin = 33;
inline constexpr std::uint32_t kImageSideLimit = 8'192;

// The whole frame, length prefix included; an empty text goes out as none.
std::vector<std::uint8_t> encode_image_frame(const ClipboardImage& image);

// What the front of the stream says about the next frame.
struct ImageHead {
  std::size_t prefix = 0;    // bytes of the length varint
  std::uint64_t length = 0;  // body bytes after it
  std::size_t total() const { return prefix + static_cast<std::size_t>(length); }
};

// The next frame's head, nothing while the length is still arriving; Malformed for a length
// that is no varint within 10 bytes, TooLong / Short for one outside 13 to 17,825,804.
kr_core::Result<std::optional<ImageHead>, kr_core::msg::WireError> read_image_head(
    std::span<const std::uint8_t> buffer);

// The image's id: the first 8 body bytes (the caller has them).
std::uint64_t image_id(std::span<const std::uint8_t> body);

// Checks a whole body and takes the image out of it.
kr_core::Result<ClipboardImage, kr_core::msg::WireError> decode_image_body(
    std::span<const std::uint8_t> body);

}  // namespace kr_link::net::session
