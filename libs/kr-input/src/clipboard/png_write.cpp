#include <fmt/format.h>
#include <spng.h>

#include <cstring>
#include <memory>

#include "kr_input/clipboard/image.hpp"

namespace kr_input::clipboard {
namespace {

// zlib's fastest level: clipboard images are sent at once, so speed beats size.
constexpr int kFastDeflateLevel = 1;

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The encoder's output, which refuses to grow past the PNG limit.
struct BoundedSink {
  Bytes out;
  bool past_limit = false;
};

int write_bounded(spng_ctx*, void* user, void* src, std::size_t length) {
  auto* sink = static_cast<BoundedSink*>(user);
  if (length > kMaxPngBytes - sink->out.size()) {
    sink->past_limit = true;
    return SPNG_IO_ERROR;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  sink->out.insert(sink->out.end(), bytes, bytes + length);
  return 0;
}

std::uint8_t colour_type(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray:
      return SPNG_COLOR_TYPE_GRAYSCALE;
    case PixelLayout::GrayAlpha:
      return SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    case PixelLayout::Rgb:
      return SPNG_COLOR_TYPE_TRUECOLOR;
    case PixelLayout::Rgba:
      return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  }
  return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
}

ImageProblem encoder_failed(const char* why) {
  return ImageProblem::unreadable(fmt::format("the image could not be encoded: {}", why));
}

}  // namespace

kr_core::Result<Bytes, ImageProblem> encode_png(const ClipImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * samples_of(image.layout))
    return kr_core::Err{encoder_failed("its pixels do not match its size")};

  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return kr_core::Err{ImageProblem::no_memory("the PNG encoder could not be made")};
  BoundedSink sink;
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = colour_type(image.layout);
  int rc = spng_set_png_stream(ctx.get(), write_bounded, &sink);
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kFastDeflateLevel);
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0 && image.density) {
    spng_phys phys{image.density->across, image.density->down, 1};
    rc = spng_set_phys(ctx.get(), &phys);
  }
  if (rc == 0 && image.srgb_intent) {
    rc = spng_set_srgb(ctx.get(), *image.srgb_intent);
  } else if (rc == 0) {
    if (image.gamma) rc = spng_set_gama_int(ctx.get(), *image.gamma);
    if (rc == 0 && image.chromaticities) {
      const auto& v = image.chromaticities->values;
      spng_chrm_int chrm{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
      rc = spng_set_chrm_int(ctx.get(), &chrm);
    }
    if (rc == 0 && image.profile) {
      spng_iccp iccp{};
      std::memcpy(iccp.profile_name, "ICC profile", sizeof "ICC profile");
      iccp.profile_len = image.profile->size();
      // The encoder only reads the profile.
      iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(image.profile->data()));
      rc = spng_set_iccp(ctx.get(), &iccp);
    }
  }
  if (rc == 0)
    rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE);
  if (sink.past_limit)
    return kr_core::Err{ImageProblem::too_big(fmt::format(
        "the image is more than {} KiB as PNG, the most that may go to another computer",
        kMaxPngBytes / 1024))};
  if (rc != 0) return kr_core::Err{encoder_failed(spng_strerror(rc))};
  return std::move(sink.out);
}

}  // namespace kr_input::clipboard
