#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "kr_input/clipboard/image.hpp"

namespace kr_input::clipboard {

// The size test every incoming or outgoing image passes: both sides at least 1 and at most the
// side limit.
inline std::optional<ImageProblem> side_problem(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0)
    return ImageProblem::unreadable(
        fmt::format("the image says it is {} × {} pixels", width, height));
  if (width > kMaxImageSide || height > kMaxImageSide)
    return ImageProblem::too_big(
        fmt::format("the image is {} × {} pixels, more than the {} × {} that may go to another "
                    "computer",
                    width, height, kMaxImageSide, kMaxImageSide));
  return std::nullopt;
}

inline std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Signature, then IHDR's length, type, 13 bytes of data and CRC.
inline constexpr std::size_t kPngHeadBytes = 33;

// Whether the bytes start with a PNG signature and an IHDR chunk of 13 bytes.
inline bool has_png_head(ByteView data) {
  if (data.size() < kPngHeadBytes) return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (data[i] != kPngSignature[i]) return false;
  return read_be32(data.data() + 8) == 13 && data[12] == 'I' && data[13] == 'H' &&
         data[14] == 'D' && data[15] == 'R';
}

}  // namespace kr_input::clipboard
