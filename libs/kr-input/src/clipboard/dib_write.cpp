#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "kr_input/clipboard/image.hpp"

namespace kr_input::clipboard {
namespace {

constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kSpaceSrgb = 0x73524742;  // "sRGB"
constexpr std::uint32_t kIntentImages = 4;

void put32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void image_to_dib(const ClipImage& image, std::span<std::uint8_t> out) {
  if (out.size() < kDibHeaderBytes) return;
  std::fill(out.begin(), out.begin() + kDibHeaderBytes, std::uint8_t{0});
  put32(out, 0, kDibHeaderBytes);
  put32(out, 4, image.width);
  put32(out, 8, image.height);
  put16(out, 12, 1);
  put16(out, 14, 32);
  put32(out, 16, kBitFields);
  put32(out, 20, static_cast<std::uint32_t>(std::size_t{image.width} * image.height * 4));
  constexpr std::uint32_t kMaxResolution = std::numeric_limits<std::int32_t>::max();
  if (image.density && image.density->across <= kMaxResolution &&
      image.density->down <= kMaxResolution) {
    put32(out, 24, image.density->across);
    put32(out, 28, image.density->down);
  }
  put32(out, 40, 0x00ff0000);
  put32(out, 44, 0x0000ff00);
  put32(out, 48, 0x000000ff);
  put32(out, 52, 0xff000000);
  put32(out, 56, kSpaceSrgb);
  put32(out, 108, kIntentImages);

  const std::size_t samples = samples_of(image.layout);
  const std::size_t src_stride = std::size_t{image.width} * samples;
  const std::size_t dst_stride = std::size_t{image.width} * 4;
  if (src_stride == 0) return;
  const std::size_t whole_rows =
      std::min<std::size_t>(image.height, image.pixels.size() / src_stride);
  const std::size_t room_rows = (out.size() - kDibHeaderBytes) / dst_stride;
  for (std::size_t y = 0; y < whole_rows; ++y) {
    // The first row of the image is the last one of a bottom-up bitmap.
    const std::size_t dst_row = image.height - 1 - y;
    if (dst_row >= room_rows) continue;
    const std::uint8_t* src = image.pixels.data() + y * src_stride;
    std::uint8_t* dst = out.data() + kDibHeaderBytes + dst_row * dst_stride;
    for (std::uint32_t x = 0; x < image.width; ++x, src += samples, dst += 4) {
      switch (image.layout) {
        case PixelLayout::Gray:
          dst[0] = dst[1] = dst[2] = src[0];
          dst[3] = 255;
          break;
        case PixelLayout::GrayAlpha:
          dst[0] = dst[1] = dst[2] = src[0];
          dst[3] = src[1];
          break;
        case PixelLayout::Rgb:
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          dst[3] = 255;
          break;
        case PixelLayout::Rgba:
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          dst[3] = src[3];
          break;
      }
    }
  }
}

std::size_t bmp_file_bytes(std::uint32_t width, std::uint32_t height) {
  return kBmpFileHeader + kDibHeaderBytes + std::size_t{width} * height * 4;
}

Bytes image_to_bmp_in_place(ClipImage& image) {
  const std::size_t samples = samples_of(image.layout);
  const std::size_t count = std::size_t{image.width} * image.height;
  const std::size_t head = kBmpFileHeader + kDibHeaderBytes;
  Bytes bmp = std::move(image.pixels);
  image.pixels = Bytes();
  // Missing rows stay black, as image_to_dib leaves them.
  if (bmp.size() < count * samples) bmp.resize(count * samples, 0);
  bmp.resize(bmp_file_bytes(image.width, image.height));
  // Back to front, each pixel lands at or after where it was read from (4 bytes from `samples`
  // with the headers' room before them), so no pixel still to be read is overwritten.
  for (std::size_t i = count; i-- > 0;) {
    const std::uint8_t* src = bmp.data() + i * samples;
    std::uint8_t px[4] = {0, 0, 0, 255};  // blue, green, red, alpha
    switch (image.layout) {
      case PixelLayout::Gray:
        px[0] = px[1] = px[2] = src[0];
        break;
      case PixelLayout::GrayAlpha:
        px[0] = px[1] = px[2] = src[0];
        px[3] = src[1];
        break;
      case PixelLayout::Rgb:
        px[0] = src[2];
        px[1] = src[1];
        px[2] = src[0];
        break;
      case PixelLayout::Rgba:
        px[0] = src[2];
        px[1] = src[1];
        px[2] = src[0];
        px[3] = src[3];
        break;
    }
    std::memcpy(bmp.data() + head + i * 4, px, 4);
  }
  // Bottom-up: the first row of the image goes last.
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::size_t top = 0, bottom = image.height; top + 1 < bottom; ++top, --bottom) {
    std::swap_ranges(bmp.begin() + static_cast<std::ptrdiff_t>(head + top * stride),
                     bmp.begin() + static_cast<std::ptrdiff_t>(head + (top + 1) * stride),
                     bmp.begin() + static_cast<std::ptrdiff_t>(head + (bottom - 1) * stride));
  }
  std::fill(bmp.begin(), bmp.begin() + kBmpFileHeader, std::uint8_t{0});
  std::span<std::uint8_t> out(bmp);
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<std::uint32_t>(bmp.size()));
  put32(out, 10, static_cast<std::uint32_t>(head));
  // The pixels are gone from the image, so only the header is written here.
  image_to_dib(image, out.subspan(kBmpFileHeader, kDibHeaderBytes));
  return bmp;
}

}  // namespace kr_input::clipboard
