#include <fmt/format.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "clipboard/image_texts.hpp"
#include "kr_input/clipboard/image.hpp"

namespace kr_input::clipboard {
namespace {

// Ancillary chunks are small; a bigger one is refused rather than held in memory.
constexpr std::size_t kChunkLimit = 16u * 1024 * 1024;
constexpr std::size_t kChunkCacheLimit = 32u * 1024 * 1024;

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

ImageProblem unreadable(int rc) {
  return ImageProblem::unreadable(fmt::format("the PNG cannot be read: {}", spng_strerror(rc)));
}

// The 8-bit form a PNG of this colour type decodes to: palettes and depths under 8 expand,
// 16-bit samples are cut to 8. The decoder expands gray only from depths up to 8 and gives
// gray with alpha only as stored, so those are decoded as stored and 16 bits cut here.
struct Target {
  int format;
  PixelLayout layout;
  bool halve = false;
};

Target target_for(const spng_ihdr& ihdr, bool palette_alpha) {
  const bool wide = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (wide) return {SPNG_FMT_PNG, PixelLayout::Gray, true};
      return {SPNG_FMT_G8, PixelLayout::Gray};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return {SPNG_FMT_RGB8, PixelLayout::Rgb};
    case SPNG_COLOR_TYPE_INDEXED:
      if (palette_alpha) return {SPNG_FMT_RGBA8, PixelLayout::Rgba};
      return {SPNG_FMT_RGB8, PixelLayout::Rgb};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return {SPNG_FMT_PNG, PixelLayout::GrayAlpha, wide};
    default:
      return {SPNG_FMT_RGBA8, PixelLayout::Rgba};
  }
}

// 16-bit samples in host order, cut to their high 8 bits in place.
void halve(Bytes& pixels) {
  const std::size_t n = pixels.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t v = 0;
    std::memcpy(&v, pixels.data() + 2 * i, 2);
    pixels[i] = static_cast<std::uint8_t>(v >> 8);
  }
  pixels.resize(n);
}

}  // namespace

kr_core::Result<ClipImage, ImageProblem> decode_png(ByteView data) {
  if (!has_png_head(data)) return kr_core::Err{ImageProblem::unreadable("the image is not a PNG")};
  const std::uint32_t width = read_be32(data.data() + 16);
  const std::uint32_t height = read_be32(data.data() + 20);
  if (auto problem = side_problem(width, height)) return kr_core::Err{std::move(*problem)};

  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return kr_core::Err{ImageProblem::no_memory("the PNG decoder could not be made")};
  int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size());
  if (rc == 0) rc = spng_set_image_limits(ctx.get(), kMaxImageSide, kMaxImageSide);
  if (rc == 0) rc = spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc != 0) return kr_core::Err{unreadable(rc)};
  if (ihdr.width != width || ihdr.height != height)
    return kr_core::Err{ImageProblem::unreadable("the PNG's pixels do not match its header")};

  spng_trns trns{};
  const bool palette_alpha =
      ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && spng_get_trns(ctx.get(), &trns) == 0;
  const Target target = target_for(ihdr, palette_alpha);
  std::size_t size = 0;
  rc = spng_decoded_image_size(ctx.get(), target.format, &size);
  if (rc != 0) return kr_core::Err{unreadable(rc)};
  // Known from the header before anything is allocated for the pixels.
  if (size > kDecodeBudget) return kr_core::Err{unreadable(SPNG_EOVERFLOW)};
  const std::size_t sample_bytes = target.halve ? 2 : 1;
  if (size != std::size_t{width} * height * samples_of(target.layout) * sample_bytes)
    return kr_core::Err{ImageProblem::unreadable("the PNG's pixels do not match its header")};

  ClipImage img;
  img.width = width;
  img.height = height;
  img.layout = target.layout;
  // Room for the BMP file this image becomes on the clipboard, so that it is made in place
  // (image_to_bmp_in_place); pages never written take no memory.
  img.pixels.reserve(std::max(size, bmp_file_bytes(width, height)));
  img.pixels.resize(size);
  const int flags = target.format == SPNG_FMT_RGBA8 && palette_alpha ? SPNG_DECODE_TRNS : 0;
  rc = spng_decode_image(ctx.get(), img.pixels.data(), size, target.format, flags);
  if (rc != 0) return kr_core::Err{unreadable(rc)};
  if (target.halve) halve(img.pixels);

  std::uint8_t intent = 0;
  if (spng_get_srgb(ctx.get(), &intent) == 0) img.srgb_intent = intent;
  std::uint32_t gamma = 0;
  if (spng_get_gama_int(ctx.get(), &gamma) == 0) img.gamma = gamma;
  spng_chrm_int chrm{};
  if (spng_get_chrm_int(ctx.get(), &chrm) == 0)
    img.chromaticities =
        Chromaticities{{chrm.white_point_x, chrm.white_point_y, chrm.red_x, chrm.red_y,
                        chrm.green_x, chrm.green_y, chrm.blue_x, chrm.blue_y}};
  spng_phys phys{};
  if (spng_get_phys(ctx.get(), &phys) == 0 && phys.unit_specifier == 1)
    img.density = PixelDensity{phys.ppu_x, phys.ppu_y};
  return img;
}

}  // namespace kr_input::clipboard
