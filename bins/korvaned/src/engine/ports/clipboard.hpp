#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/clipboard_result.hpp"
#include "kr_core/id.hpp"

namespace korvaned::engine {

namespace clip {
// Kind 0: read the clipboard for a seat; answered with `Read`.
struct ReadFor {
  ClipDirection direction = ClipDirection::ToTarget;
  std::uint64_t generation = 0;
  kr_core::id::SeatId seat;
  bool images = false;  // the seat takes images
};
// Kind 1: put a text that came from `seat`; answered with `TextSet`.
struct WriteText {
  kr_core::id::SeatId seat;
  std::string text;
};
// Kind 2: put files that came from `seat`; answered with `FilesSet`.
struct WriteFiles {
  kr_core::id::SeatId seat;
  std::vector<std::string> paths;
};
// Kind 3: put the image the slot holds, when its number is this one; answered with `ImageSet`.
struct WriteImage {
  std::uint64_t number = 0;
};
}  // namespace clip

using ClipboardRequest =
    std::variant<clip::ReadFor, clip::WriteText, clip::WriteFiles, clip::WriteImage>;

// An image that came from another computer, waiting to be put on this clipboard.
struct PendingImage {
  std::uint64_t number = 0;
  std::vector<std::uint8_t> png;
  std::optional<std::string> text;
  kr_core::id::SeatId seat;
  std::uint64_t generation = 0;
};

// The one image waiting for the clipboard thread, shared with it; a later image replaces it.
struct ImageSlot {
  std::mutex mutex;
  std::optional<PendingImage> image;
};

// The engine's channel to the clipboard thread; a send fails once the thread is gone.
class ClipboardChannel {
 public:
  virtual ~ClipboardChannel() = default;
  virtual bool send(ClipboardRequest request) = 0;
};

}  // namespace korvaned::engine
