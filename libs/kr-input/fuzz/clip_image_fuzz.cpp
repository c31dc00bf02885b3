// The clipboard image paths fed arbitrary bytes. The first byte chooses: even, the rest is a
// paired computer's image stream (frame heads, bodies, then the PNG decoder behind them); odd,
// the rest is a bitmap another program put on this clipboard (a BMP file or a bare bitmap).
// Oracles: an image frame encodes and decodes back to itself; a decoded PNG encodes to a PNG
// that decodes to the same image; a decoded image becomes a BMP that reads back as the same
// pixels; a bitmap read becomes a PNG that decodes to the same pixels.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_seeds.hpp"
#include "kr_input/clipboard/image.hpp"
#include "net/session/image_frame.hpp"

using namespace kr_input::clipboard;
using namespace kr_link::net::session;

namespace {

// Larger images take long to encode under the sanitizers and find nothing the small ones miss:
// the decoder's limits for large images are the unit tests' work.
constexpr std::uint64_t kFuzzPixels = std::uint64_t{1} << 20;

std::uint32_t be32(ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

bool small_enough(ByteView png) {
  return png.size() >= 24 && std::uint64_t{be32(png, 16)} * be32(png, 20) <= kFuzzPixels;
}

// The image's pixels as the bitmap holds them: RGBA, grey repeated, alpha 255 when there is none.
Bytes as_rgba(const ClipImage& img) {
  const std::size_t n = samples_of(img.layout);
  Bytes out;
  out.reserve(img.pixels.size() / n * 4);
  for (std::size_t at = 0; at + n <= img.pixels.size(); at += n) {
    const std::uint8_t* s = img.pixels.data() + at;
    out.push_back(s[0]);
    out.push_back(n >= 3 ? s[1] : s[0]);
    out.push_back(n >= 3 ? s[2] : s[0]);
    out.push_back(n == 2 ? s[1] : n == 4 ? s[3] : std::uint8_t{255});
  }
  return out;
}

// The pixels the clipboard's bitmap of `img` reads back as: a bitmap whose alpha is 0 everywhere
// is read as one without alpha, opaque.
Bytes as_bitmap_reads(const ClipImage& img) {
  Bytes px = as_rgba(img);
  bool clear = true;
  for (std::size_t i = 3; i < px.size(); i += 4) clear = clear && px[i] == 0;
  if (clear) {
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  }
  return px;
}

void same_pixels(const ClipImage& a, const ClipImage& b) {
  if (a.width != b.width || a.height != b.height || as_rgba(a) != as_rgba(b)) std::abort();
}

// A decoded image through the PNG writer and back, and into the clipboard's BMP and back.
void decoded_image(const ClipImage& img) {
  auto png = encode_png(img);
  if (png) {
    auto again = decode_png(*png);
    if (!again || !(*again == img)) std::abort();
  } else if (png.error().kind != ImageProblem::Kind::TooBig) {
    std::abort();
  }
  ClipImage copy = img;
  const Bytes bmp = image_to_bmp_in_place(copy);
  if (bmp.size() != bmp_file_bytes(img.width, img.height)) std::abort();
  const ByteView dib = ByteView(bmp).subspan(kBmpFileHeader);
  auto layout = read_bitmap_header(dib);
  if (!layout) std::abort();
  const ClipImage back = bitmap_to_image(dib, *layout);
  if (back.width != img.width || back.height != img.height || as_rgba(back) != as_bitmap_reads(img))
    std::abort();
}

void peer_png(ByteView png) {
  if (!small_enough(png)) return;
  auto img = decode_png(png);
  if (!img) {
    if (img.error().text.empty()) std::abort();
    return;
  }
  if (img->pixels.size() != std::size_t{img->width} * img->height * samples_of(img->layout))
    std::abort();
  decoded_image(*img);
}

void image_stream(ByteView stream) {
  for (;;) {
    auto head = read_image_head(stream);
    if (!head) {
      (void)head.error().to_string();
      return;
    }
    if (!*head || (*head)->total() > stream.size()) return;
    const ByteView body = stream.subspan((*head)->prefix, (*head)->length);
    stream = stream.subspan((*head)->total());
    auto image = decode_image_body(body);
    if (!image) {
      (void)image.error().to_string();
      continue;
    }
    if (image->id != image_id(body)) std::abort();
    const std::vector<std::uint8_t> bytes = encode_image_frame(*image);
    auto head2 = read_image_head(bytes);
    if (!head2 || !*head2 || (*head2)->total() != bytes.size()) std::abort();
    auto again = decode_image_body(ByteView(bytes).subspan((*head2)->prefix));
    if (!again || !(*again == *image)) std::abort();
    peer_png(image->png);
  }
}

void clipboard_bitmap(ByteView bmp) {
  ByteView dib = bmp;
  if (dib.size() >= kBmpFileHeader && dib[0] == 'B' && dib[1] == 'M')
    dib = dib.subspan(kBmpFileHeader);
  auto layout = read_bitmap_header(dib);
  if (!layout) {
    if (layout.error().text.empty()) std::abort();
    return;
  }
  const ClipImage img = bitmap_to_image(dib, *layout);
  if (img.layout != PixelLayout::Rgba ||
      img.pixels.size() != std::size_t{img.width} * img.height * 4)
    std::abort();
  auto png = encode_png(img);
  if (!png) return;
  auto back = decode_png(*png);
  if (!back) std::abort();
  same_pixels(*back, img);
}

ClipImage picture(PixelLayout layout, std::uint32_t w, std::uint32_t h) {
  ClipImage img;
  img.layout = layout;
  img.width = w;
  img.height = h;
  const std::size_t n = std::size_t{w} * h * samples_of(layout);
  for (std::size_t i = 0; i < n; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return img;
}

Bytes tagged(std::uint8_t tag, const Bytes& bytes) {
  Bytes out{tag};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

}  // namespace

void write_seeds(kr_fuzz::Seeds& seeds) {
  const struct {
    const char* name;
    PixelLayout layout;
    std::uint32_t w, h;
  } pictures[] = {
      {"gray", PixelLayout::Gray, 3, 2},
      {"gray-alpha", PixelLayout::GrayAlpha, 2, 5},
      {"rgb", PixelLayout::Rgb, 7, 3},
      {"rgba", PixelLayout::Rgba, 4, 4},
  };
  std::uint64_t id = 1;
  for (const auto& p : pictures) {
    ClipImage img = picture(p.layout, p.w, p.h);
    if (p.layout == PixelLayout::Rgb) {
      img.srgb_intent = 0;
      img.gamma = 45'455;
      img.density = PixelDensity{3'780, 3'780};
      img.chromaticities =
          Chromaticities{{31'270, 32'900, 64'000, 33'000, 30'000, 60'000, 15'000, 6'000}};
    }
    const Bytes png = *encode_png(img);
    kr_link::ClipboardImage frame{id++, std::nullopt, png};
    seeds.put(std::string("frame-") + p.name, tagged(0, encode_image_frame(frame)));
    // A stream of two frames, the second with a text.
    frame.text = "a picture";
    Bytes two = encode_image_frame(kr_link::ClipboardImage{id++, std::nullopt, png});
    const Bytes second = encode_image_frame(frame);
    two.insert(two.end(), second.begin(), second.end());
    seeds.put(std::string("frames-") + p.name, tagged(0, two));
    // The bitmap this computer puts on its clipboard for the image, with and without the file
    // header.
    ClipImage copy = img;
    const Bytes bmp = image_to_bmp_in_place(copy);
    seeds.put(std::string("bmp-") + p.name, tagged(1, bmp));
    seeds.put(std::string("dib-") + p.name,
              tagged(1, Bytes(bmp.begin() + kBmpFileHeader, bmp.end())));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    image_stream(rest);
  } else {
    clipboard_bitmap(rest);
  }
  return 0;
}
