#include <fmt/format.h>

#include "clipboard/image_texts.hpp"
#include "kr_input/clipboard/image.hpp"

namespace kr_input::clipboard {

std::size_t samples_of(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray:
      return 1;
    case PixelLayout::GrayAlpha:
      return 2;
    case PixelLayout::Rgb:
      return 3;
    case PixelLayout::Rgba:
      return 4;
  }
  return 4;
}

kr_core::Result<Bytes, ImageProblem> check_png(ByteView data) {
  bool signed_png = data.size() >= 8;
  for (std::size_t i = 0; signed_png && i < 8; ++i) signed_png = data[i] == kPngSignature[i];
  if (!signed_png)
    return kr_core::Err{ImageProblem::unreadable("the clipboard's PNG is not a PNG")};

  // Walk the chunks to IEND; whatever follows it is not part of the image.
  std::size_t pos = 8;
  std::optional<std::size_t> length;
  while (data.size() - pos >= 8) {
    const std::uint64_t chunk_end = std::uint64_t{pos} + read_be32(data.data() + pos) + 12;
    if (chunk_end > data.size()) break;
    const std::uint8_t* type = data.data() + pos + 4;
    if (type[0] == 'I' && type[1] == 'E' && type[2] == 'N' && type[3] == 'D') {
      length = static_cast<std::size_t>(chunk_end);
      break;
    }
    pos = static_cast<std::size_t>(chunk_end);
  }
  if (!length)
    return kr_core::Err{ImageProblem::unreadable("the clipboard's PNG is cut short or broken")};
  const ByteView png = data.first(*length);
  if (!has_png_head(png))
    return kr_core::Err{ImageProblem::unreadable("the clipboard's PNG has no header")};
  if (auto problem = side_problem(read_be32(png.data() + 16), read_be32(png.data() + 20)))
    return kr_core::Err{std::move(*problem)};
  if (png.size() > kMaxPngBytes)
    return kr_core::Err{ImageProblem::too_big(fmt::format(
        "the image is {} KiB of PNG, more than the {} KiB that may go to another computer",
        (png.size() + 1023) / 1024, kMaxPngBytes / 1024))};
  return Bytes(png.begin(), png.end());
}

}  // namespace kr_input::clipboard
