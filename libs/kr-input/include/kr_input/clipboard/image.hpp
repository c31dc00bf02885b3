#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kr_core/result.hpp"

// Images as the clipboard hands them between computers (PNG) and holds them here (PNG or a
// 32-bit bitmap). Every function is a plain function of its input.
namespace kr_input::clipboard {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Largest width and height of an image that goes to another computer.
inline constexpr std::uint32_t kMaxImageSide = 8192;
// Largest PNG that goes to another computer.
inline constexpr std::size_t kMaxPngBytes = 16u * 1024 * 1024;
// The decoder's memory budget: the decoded size of the largest image the side limit admits
// (8-bit RGBA), so that no admitted image is refused for its size alone.
inline constexpr std::size_t kDecodeBudget = std::size_t{kMaxImageSide} * kMaxImageSide * 4;
// Largest colour profile taken from a bitmap.
inline constexpr std::size_t kMaxProfileBytes = 4u * 1024 * 1024;
// Most palette entries skipped before a bitmap's pixels.
inline constexpr std::uint32_t kMaxPaletteEntries = 256;
// Size of the bitmap header that this program writes.
inline constexpr std::size_t kDibHeaderBytes = 124;
// A BMP file puts a 14-byte file header ("BM", size, reserved, pixel offset) before the bitmap.
inline constexpr std::size_t kBmpFileHeader = 14;

// Why an image is not sent; the text is the sentence for people.
struct ImageProblem {
  enum class Kind : std::uint8_t { TooBig, NoMemory, Unreadable };
  Kind kind;
  std::string text;

  static ImageProblem too_big(std::string t) { return {Kind::TooBig, std::move(t)}; }
  static ImageProblem no_memory(std::string t) { return {Kind::NoMemory, std::move(t)}; }
  static ImageProblem unreadable(std::string t) { return {Kind::Unreadable, std::move(t)}; }
  bool operator==(const ImageProblem&) const = default;
};

enum class PixelLayout : std::uint8_t { Gray, GrayAlpha, Rgb, Rgba };

// Samples per pixel of a layout: 1 to 4.
std::size_t samples_of(PixelLayout layout);

struct Chromaticities {
  std::array<std::uint32_t, 8> values{};  // white x, y, red x, y, green x, y, blue x, y; ×100,000
  bool operator==(const Chromaticities&) const = default;
};

struct PixelDensity {
  std::uint32_t across = 0;  // pixels per metre
  std::uint32_t down = 0;
  bool operator==(const PixelDensity&) const = default;
};

// An image as the clipboard code handles it: rows top to bottom, 8 bits per sample.
struct ClipImage {
  Bytes pixels;
  PixelLayout layout = PixelLayout::Rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Bytes> profile;
  std::optional<std::uint8_t> srgb_intent;
  std::optional<std::uint32_t> gamma;  // ×100,000
  std::optional<Chromaticities> chromaticities;
  std::optional<PixelDensity> density;
  Bytes png;  // the PNG form, only in an image handed to a clipboard write
  bool operator==(const ClipImage&) const = default;
};

// One colour channel of a bitmap: (value >> shift) & max.
struct ChannelMask {
  std::uint32_t shift = 0;
  std::uint32_t max = 0;
  bool operator==(const ChannelMask&) const = default;
};

// Where a clipboard bitmap's pixels are and how to read them.
struct BitmapLayout {
  std::uint32_t header_size = 0;
  std::uint32_t bytes_per_pixel = 0;  // 3 or 4
  std::size_t stride = 0;
  std::size_t first_row = 0;
  ChannelMask red, green, blue;
  std::optional<ChannelMask> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  bool operator==(const BitmapLayout&) const = default;
};

// A byte range inside a bitmap.
struct ByteRange {
  std::size_t offset = 0;
  std::size_t size = 0;
  bool operator==(const ByteRange&) const = default;
};

// A PNG found on this clipboard, checked and cut to its IEND.
kr_core::Result<Bytes, ImageProblem> check_png(ByteView data);
// The header of a bitmap found on this clipboard.
kr_core::Result<BitmapLayout, ImageProblem> read_bitmap_header(ByteView data);
// The colour profile embedded in a 124-byte header, when there is an acceptable one.
std::optional<ByteRange> embedded_profile(ByteView data, std::uint32_t header_size,
                                          std::size_t pixels_end);
// A checked bitmap as RGBA.
ClipImage bitmap_to_image(ByteView data, const BitmapLayout& layout);
// An image as PNG, bounded by the PNG limit.
kr_core::Result<Bytes, ImageProblem> encode_png(const ClipImage& image);
// A PNG from another computer, checked and decoded (without its PNG field).
kr_core::Result<ClipImage, ImageProblem> decode_png(ByteView data);
// Writes a 124-byte header and the image's pixels as a bottom-up 32-bit bitmap into `out`,
// which should hold 124 + width × height × 4 bytes; only whole rows that fit are written.
void image_to_dib(const ClipImage& image, std::span<std::uint8_t> out);
// The image as a BMP file (file header, then what image_to_dib writes), made inside the image's
// own pixel buffer, which it takes: no second copy of the pixels exists at any moment. The
// buffer grows only within its capacity when decode_png made it.
Bytes image_to_bmp_in_place(ClipImage& image);
// Bytes of the BMP file of a width × height image.
std::size_t bmp_file_bytes(std::uint32_t width, std::uint32_t height);

}  // namespace kr_input::clipboard
