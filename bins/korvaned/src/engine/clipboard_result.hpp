#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "kr_core/id.hpp"
#include "kr_core/result.hpp"
#include "kr_input/clipboard/clip_content.hpp"

// What the clipboard thread tells the engine about one request.
namespace korvaned::engine {

// 0: keyboard and mouse go to the seat (the result counts only while that route stands);
// 1: another computer's keyboard leaves this one, and its clipboard goes back to it.
enum class ClipDirection : std::uint8_t { ToTarget = 0, Back = 1 };

namespace clip {

// Why the clipboard cannot be read or written here at all.
struct Unavailable {
  std::string why;
};
struct Read {
  ClipDirection direction = ClipDirection::ToTarget;
  std::uint64_t generation = 0;
  kr_core::id::SeatId seat;  // where it goes
  kr_input::clipboard::ClipContent content;
};
struct FilesSet {
  kr_core::id::SeatId seat;  // where the files came from
  kr_core::Result<std::uint64_t, std::string> outcome = std::uint64_t{0};
};
struct ImageDone {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t png_bytes = 0;
  std::uint64_t digest = 0;
};
struct ImageSet {
  kr_core::id::SeatId seat;
  std::uint64_t generation = 0;
  kr_core::Result<ImageDone, std::string> outcome = ImageDone{};
};
struct TextSet {
  kr_core::id::SeatId seat;
  kr_core::Result<std::uint64_t, std::string> outcome = std::uint64_t{0};
};

}  // namespace clip

using ClipboardResult =
    std::variant<clip::Unavailable, clip::Read, clip::FilesSet, clip::ImageSet, clip::TextSet>;

}  // namespace korvaned::engine
