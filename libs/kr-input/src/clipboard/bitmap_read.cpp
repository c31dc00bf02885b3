#include <fmt/format.h>

#include <bit>
#include <cstdlib>

#include "clipboard/image_texts.hpp"
#include "kr_input/clipboard/image.hpp"

namespace kr_input::clipboard {
namespace {

constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kBitFields = 3;
// Colour space types, as the four bytes read little-endian.
constexpr std::uint32_t kSpaceEmbedded = 0x4d424544;  // "MBED"
constexpr std::uint32_t kSpaceSrgb = 0x73524742;      // "sRGB"

std::uint32_t le32(ByteView d, std::size_t at) {
  return std::uint32_t{d[at]} | (std::uint32_t{d[at + 1]} << 8) | (std::uint32_t{d[at + 2]} << 16) |
         (std::uint32_t{d[at + 3]} << 24);
}
std::uint16_t le16(ByteView d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::int32_t le_i32(ByteView d, std::size_t at) {
  return static_cast<std::int32_t>(le32(d, at));
}

ImageProblem cut_short() {
  return ImageProblem::unreadable("the clipboard's bitmap is cut short");
}

// A mask as a shift and a run of 1 to 8 one-bits; absent when 0.
kr_core::Result<std::optional<ChannelMask>, ImageProblem> channel(std::uint32_t mask) {
  if (mask == 0) return std::optional<ChannelMask>{};
  const auto shift = static_cast<std::uint32_t>(std::countr_zero(mask));
  const std::uint32_t max = mask >> shift;
  if ((max & (max + 1)) != 0 || max > 0xff)
    return kr_core::Err{ImageProblem::unreadable(
        fmt::format("the image's colour mask 0x{:08x} is not one korvane converts", mask))};
  return std::optional<ChannelMask>{ChannelMask{shift, max}};
}

std::uint8_t scaled(std::uint32_t value, const ChannelMask& m) {
  const std::uint32_t c = (value >> m.shift) & m.max;
  if (m.max == 255) return static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>((c * 255 + m.max / 2) / m.max);
}

}  // namespace

kr_core::Result<BitmapLayout, ImageProblem> read_bitmap_header(ByteView d) {
  if (d.size() < kInfoHeaderBytes) return kr_core::Err{cut_short()};
  const std::uint32_t header = le32(d, 0);
  const bool known = header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
  if (!known || header > d.size())
    return kr_core::Err{ImageProblem::unreadable(fmt::format(
        "the clipboard's bitmap has a header of {} bytes, which korvane does not read", header))};

  BitmapLayout out;
  out.header_size = header;
  const std::int32_t raw_width = le_i32(d, 4);
  const std::int32_t raw_height = le_i32(d, 8);
  out.width = raw_width < 0 ? 0 : static_cast<std::uint32_t>(raw_width);
  out.height = raw_height < 0 ? 0u - static_cast<std::uint32_t>(raw_height)
                              : static_cast<std::uint32_t>(raw_height);
  out.top_down = raw_height < 0;
  if (auto problem = side_problem(out.width, out.height)) return kr_core::Err{std::move(*problem)};

  const std::uint16_t bits = le16(d, 14);
  if (le16(d, 12) != 1 || (bits != 24 && bits != 32))
    return kr_core::Err{ImageProblem::unreadable(fmt::format(
        "the clipboard's bitmap has {} bits a pixel; korvane converts 24 and 32", bits))};
  out.bytes_per_pixel = bits / 8u;

  const std::uint32_t compression = le32(d, 16);
  std::uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, bits == 32 ? 0xff000000u : 0u};
  std::size_t data_offset = header;
  if (compression == kBitFields && bits == 32) {
    if (header == kInfoHeaderBytes) {
      if (d.size() < kInfoHeaderBytes + 12) return kr_core::Err{cut_short()};
      masks[0] = le32(d, 40);
      masks[1] = le32(d, 44);
      masks[2] = le32(d, 48);
      masks[3] = 0;
      data_offset = kInfoHeaderBytes + 12;
    } else {
      masks[0] = le32(d, 40);
      masks[1] = le32(d, 44);
      masks[2] = le32(d, 48);
      masks[3] = header >= 56 ? le32(d, 52) : 0;
    }
  } else if (compression != kUncompressed) {
    return kr_core::Err{ImageProblem::unreadable(fmt::format(
        "the clipboard's bitmap is compressed as {} at {} bits, which korvane does not convert",
        compression, bits))};
  }

  std::optional<ChannelMask> reduced[4];
  for (int i = 0; i < 4; ++i) {
    auto m = channel(masks[i]);
    if (!m) return kr_core::Err{std::move(m.error())};
    reduced[i] = *m;
  }
  if (!reduced[0] || !reduced[1] || !reduced[2])
    return kr_core::Err{ImageProblem::unreadable("the clipboard's bitmap has no colour masks")};
  out.red = *reduced[0];
  out.green = *reduced[1];
  out.blue = *reduced[2];
  out.alpha = reduced[3];

  const std::uint32_t palette = std::min(le32(d, 32), kMaxPaletteEntries);
  out.first_row = data_offset + std::size_t{palette} * 4;
  out.stride = (std::size_t{bits} * out.width + 31) / 32 * 4;
  if (d.size() < out.first_row || d.size() - out.first_row < out.stride * out.height)
    return kr_core::Err{cut_short()};
  return out;
}

std::optional<ByteRange> embedded_profile(ByteView d, std::uint32_t header_size,
                                          std::size_t pixels_end) {
  if (header_size != 124 || d.size() < 124 || le32(d, 56) != kSpaceEmbedded) return std::nullopt;
  const std::size_t offset = le32(d, 112);
  const std::size_t size = le32(d, 116);
  if (size > kMaxProfileBytes || offset < header_size || offset > pixels_end) return std::nullopt;
  if (offset > d.size() || d.size() - offset < size) return std::nullopt;
  return ByteRange{offset, size};
}

ClipImage bitmap_to_image(ByteView d, const BitmapLayout& l) {
  ClipImage img;
  img.layout = PixelLayout::Rgba;
  img.width = l.width;
  img.height = l.height;
  img.pixels.resize(std::size_t{l.width} * l.height * 4);
  bool all_clear = true;
  for (std::uint32_t y = 0; y < l.height; ++y) {
    const std::uint32_t src_row = l.top_down ? y : l.height - 1 - y;
    const std::uint8_t* row = d.data() + l.first_row + std::size_t{src_row} * l.stride;
    std::uint8_t* out = img.pixels.data() + std::size_t{y} * l.width * 4;
    for (std::uint32_t x = 0; x < l.width; ++x) {
      const std::uint8_t* p = row + std::size_t{x} * l.bytes_per_pixel;
      std::uint32_t v =
          std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
      if (l.bytes_per_pixel == 4) v |= std::uint32_t{p[3]} << 24;
      out[0] = scaled(v, l.red);
      out[1] = scaled(v, l.green);
      out[2] = scaled(v, l.blue);
      out[3] = l.alpha ? scaled(v, *l.alpha) : 255;
      if (out[3] != 0) all_clear = false;
      out += 4;
    }
  }
  // A bitmap whose alpha is 0 everywhere means "no alpha": show it opaque.
  if (l.alpha && all_clear)
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;

  const std::int32_t across = le_i32(d, 24);
  const std::int32_t down = le_i32(d, 28);
  if (across > 0 && down > 0)
    img.density =
        PixelDensity{static_cast<std::uint32_t>(across), static_cast<std::uint32_t>(down)};

  if (l.header_size == 108 || l.header_size == 124) {
    const std::uint32_t space = le32(d, 56);
    if (space == kSpaceSrgb) {
      img.srgb_intent = 0;
    } else if (space == kSpaceEmbedded) {
      const std::size_t pixels_end = l.first_row + l.stride * l.height;
      if (auto range = embedded_profile(d, l.header_size, pixels_end))
        img.profile = Bytes(d.begin() + static_cast<std::ptrdiff_t>(range->offset),
                            d.begin() + static_cast<std::ptrdiff_t>(range->offset + range->size));
    }
  }
  return img;
}

}  // namespace kr_input::clipboard
