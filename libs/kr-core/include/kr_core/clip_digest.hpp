#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Digests of clipboard contents, compared with each other within one run to keep a clip from
// going back to the computer it came from.
namespace kr_core {

// The text's bytes and one byte 0xFF.
std::uint64_t text_digest(std::string_view text);
// 1 or 0 (text present) as 8 bytes little-endian; the text and 0xFF when present; the PNG's
// length as 8 bytes little-endian; the PNG.
std::uint64_t image_digest(const std::optional<std::string>& text,
                           std::span<const std::uint8_t> png);
// The number of paths as 8 bytes little-endian, then each path followed by 0xFF.
std::uint64_t files_digest(const std::vector<std::string>& paths);

}  // namespace kr_core
