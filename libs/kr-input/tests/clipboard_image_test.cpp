#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kr_input/clipboard/image.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_input::clipboard {
namespace {

namespace fs = std::filesystem;

using kr_test::TempDir;

// Runs the independent Python PNG codec; its output and whether it exited 0.
std::pair<std::string, bool> python_png(const std::string& mode, const fs::path& arg) {
  const std::string cmd = "/usr/bin/python3 '" KR_TEST_DIR "/py/png_pixels.py' " + mode + " '" +
                          arg.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"popen failed", false};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return {out, pclose(p) == 0};
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A picture with structure (so filters matter) and every sample value in use.
ClipImage picture(PixelLayout layout, std::uint32_t w, std::uint32_t h) {
  ClipImage img;
  img.layout = layout;
  img.width = w;
  img.height = h;
  const std::size_t n = samples_of(layout);
  img.pixels.resize(std::size_t{w} * h * n);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < n; ++c)
        img.pixels[(std::size_t{y} * w + x) * n + c] =
            static_cast<std::uint8_t>((x * 3 + y * 7 + c * 50 + (x ^ y)) & 0xff);
  return img;
}

// Pseudo-random bytes that deflate cannot shrink.
Bytes noise(std::size_t n) {
  Bytes out(n);
  std::uint64_t s = 0x9e3779b97f4a7c15ull;
  for (auto& b : out) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    b = static_cast<std::uint8_t>(s);
  }
  return out;
}

TEST(ClipImage, EncodedPngsDecodeToTheSourcePixelsInAnotherCodec) {
  struct Case {
    PixelLayout layout;
    std::uint32_t w, h;
    int planes;
  };
  const Case cases[] = {{PixelLayout::Gray, 13, 9, 1},
                        {PixelLayout::GrayAlpha, 1, 1, 2},
                        {PixelLayout::Rgb, 31, 17, 3},
                        {PixelLayout::Rgba, 64, 40, 4}};
  TempDir dir("kr-image");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planes);
    const ClipImage img = picture(c.layout, c.w, c.h);
    auto png = encode_png(img);
    ASSERT_TRUE(png.ok()) << png.error().text;
    write_file(dir.path() / "out.png", *png);
    auto [out, ok] = python_png("read", dir.path() / "out.png");
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    std::string head, chunks, pixels;
    std::getline(lines, head);
    std::getline(lines, chunks);
    std::getline(lines, pixels);
    EXPECT_EQ(head, std::to_string(c.w) + " " + std::to_string(c.h) + " " +
                        std::to_string(c.planes) + " 8");
    EXPECT_EQ(chunks, "IHDR IDAT IEND");
    EXPECT_EQ(pixels, hex(img.pixels));
    // And back through our own decoder.
    auto back = decode_png(*png);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(back->pixels, img.pixels);
    EXPECT_EQ(back->layout, img.layout);
  }
}

TEST(ClipImage, ColourFactsTravelAsChunks) {
  TempDir dir("kr-image");
  ClipImage with_srgb = picture(PixelLayout::Rgb, 4, 4);
  with_srgb.density = PixelDensity{3780, 2835};
  with_srgb.srgb_intent = 0;
  with_srgb.gamma = 45455;  // written only without an sRGB intent
  ClipImage with_gamma = picture(PixelLayout::Rgb, 4, 4);
  with_gamma.gamma = 45455;
  with_gamma.chromaticities =
      Chromaticities{{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}};
  struct Case {
    const ClipImage* img;
    std::string chunks;
  };
  const Case cases[] = {{&with_srgb, "IHDR sRGB pHYs IDAT IEND"},
                        {&with_gamma, "IHDR cHRM gAMA IDAT IEND"}};
  for (const Case& c : cases) {
    auto png = encode_png(*c.img);
    ASSERT_TRUE(png.ok()) << png.error().text;
    write_file(dir.path() / "out.png", *png);
    auto [out, ok] = python_png("read", dir.path() / "out.png");
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("\n" + c.chunks + "\n"), std::string::npos) << out;
    auto back = decode_png(*png);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(back->density, c.img->density);
    EXPECT_EQ(back->srgb_intent, c.img->srgb_intent);
    if (!c.img->srgb_intent) {
      EXPECT_EQ(back->gamma, c.img->gamma);
      EXPECT_EQ(back->chromaticities, c.img->chromaticities);
    }
  }
}

TEST(ClipImage, AnEmbeddedProfileIsWrittenAsIccp) {
  TempDir dir("kr-image");
  ClipImage img = picture(PixelLayout::Rgba, 3, 2);
  img.profile = noise(300);
  auto png = encode_png(img);
  ASSERT_TRUE(png.ok()) << png.error().text;
  write_file(dir.path() / "out.png", *png);
  auto [out, ok] = python_png("read", dir.path() / "out.png");
  ASSERT_TRUE(ok) << out;
  EXPECT_NE(out.find("\nIHDR iCCP IDAT IEND\n"), std::string::npos) << out;
}

TEST(ClipImage, PngsAnotherCodecWroteDecodeToEightBits) {
  TempDir dir("kr-image");
  auto [out, ok] = python_png("write", dir.path());
  ASSERT_TRUE(ok) << out;
  const std::pair<const char*, PixelLayout> layouts[] = {{"gray", PixelLayout::Gray},
                                                         {"gray_alpha", PixelLayout::GrayAlpha},
                                                         {"rgb", PixelLayout::Rgb},
                                                         {"rgba", PixelLayout::Rgba}};
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().stem().string());
    ++seen;
    const Bytes want_file = read_file(fs::path(entry.path()).replace_extension(".want"));
    const auto nl = std::find(want_file.begin(), want_file.end(), '\n');
    std::istringstream head(std::string(want_file.begin(), nl));
    std::string layout_name;
    std::uint32_t w = 0, h = 0;
    head >> layout_name >> w >> h;
    const Bytes want(nl + 1, want_file.end());
    auto img = decode_png(read_file(entry.path()));
    ASSERT_TRUE(img.ok()) << img.error().text;
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
    const auto named = std::find_if(std::begin(layouts), std::end(layouts),
                                    [&](const auto& l) { return layout_name == l.first; });
    ASSERT_NE(named, std::end(layouts)) << layout_name;
    EXPECT_EQ(img->layout, named->second);
    EXPECT_EQ(hex(img->pixels), hex(want));
  }
  EXPECT_EQ(seen, 7);
}

// A PNG made of a signature, an IHDR of the given size, optional padding chunk and IEND,
// with CRCs left 0 (the checks read lengths and types only).
Bytes png_shell(std::uint32_t w, std::uint32_t h, std::size_t padding = 0) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be32 = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto chunk = [&](const char* type, std::size_t len) {
    be32(static_cast<std::uint32_t>(len));
    out.insert(out.end(), type, type + 4);
    const std::size_t at = out.size();
    out.resize(at + len + 4);
    return at;
  };
  const std::size_t ihdr = chunk("IHDR", 13);
  for (int i = 0; i < 4; ++i) out[ihdr + i] = static_cast<std::uint8_t>(w >> (8 * (3 - i)));
  for (int i = 0; i < 4; ++i) out[ihdr + 4 + i] = static_cast<std::uint8_t>(h >> (8 * (3 - i)));
  out[ihdr + 8] = 8;
  out[ihdr + 9] = 6;
  if (padding >= 12) chunk("tEXt", padding - 12);
  chunk("IEND", 0);
  return out;
}

TEST(ClipImage, ClipboardPngChecks) {
  // The shell is 8 + 25 + 12 bytes without padding.
  constexpr std::size_t kShell = 45;
  Bytes trailing = png_shell(5, 5);
  const std::size_t shell_size = trailing.size();
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes cut = png_shell(5, 5);
  cut.pop_back();
  Bytes no_header = png_shell(5, 5);
  no_header[12] = 'X';
  struct Case {
    const char* name;
    Bytes data;
    std::optional<ImageProblem> problem;
    std::size_t size = 0;
  };
  const Case cases[] = {
      {"empty", {}, ImageProblem::unreadable("the clipboard's PNG is not a PNG")},
      {"not png", Bytes(50, 'x'), ImageProblem::unreadable("the clipboard's PNG is not a PNG")},
      {"cut", cut, ImageProblem::unreadable("the clipboard's PNG is cut short or broken")},
      {"no header", no_header, ImageProblem::unreadable("the clipboard's PNG has no header")},
      {"zero", png_shell(0, 4), ImageProblem::unreadable("the image says it is 0 × 4 pixels")},
      {"wide", png_shell(8193, 1),
       ImageProblem::too_big("the image is 8193 × 1 pixels, more than the 8192 × 8192 that may "
                             "go to another computer")},
      {"largest", png_shell(8192, 8192), std::nullopt, kShell},
      {"trailing", trailing, std::nullopt, shell_size},
      {"at limit", png_shell(2, 2, kMaxPngBytes - kShell), std::nullopt, kMaxPngBytes},
      {"past limit", png_shell(2, 2, kMaxPngBytes - kShell + 1),
       ImageProblem::too_big("the image is 16385 KiB of PNG, more than the 16384 KiB that may go "
                             "to another computer")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = check_png(c.data);
    if (c.problem) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), *c.problem);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().text;
      EXPECT_EQ(got->size(), c.size);
      EXPECT_TRUE(std::equal(got->begin(), got->end(), c.data.begin()));
    }
  }
}

TEST(ClipImage, IncomingPngChecks) {
  Bytes broken = *encode_png(picture(PixelLayout::Rgb, 8, 8));
  broken[broken.size() - 20] ^= 0xff;  // inside the image data: its CRC no longer matches
  struct Case {
    const char* name;
    Bytes data;
    ImageProblem::Kind kind;
    std::string text_start;
  };
  const Case cases[] = {
      {"short", Bytes(32, 0), ImageProblem::Kind::Unreadable, "the image is not a PNG"},
      {"zero", png_shell(3, 0), ImageProblem::Kind::Unreadable,
       "the image says it is 3 × 0 pixels"},
      {"tall", png_shell(1, 8193), ImageProblem::Kind::TooBig,
       "the image is 1 × 8193 pixels, more"},
      {"broken", broken, ImageProblem::Kind::Unreadable, "the PNG cannot be read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_png(c.data);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().text.rfind(c.text_start, 0), 0u) << got.error().text;
  }
}

TEST(ClipImage, AnAdmittedImageBeyondThirtyTwoMegabytesDecodes) {
  // 8192 × 1100 RGBA needs 36,044,800 bytes of pixels.
  ClipImage big;
  big.layout = PixelLayout::Rgba;
  big.width = kMaxImageSide;
  big.height = 1100;
  big.pixels.assign(std::size_t{big.width} * big.height * 4, 0x40);
  big.pixels[12345] = 7;
  auto png = encode_png(big);
  ASSERT_TRUE(png.ok()) << png.error().text;
  auto back = decode_png(*png);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(back->pixels, big.pixels);
}

TEST(ClipImage, AnImageBeyondThePngLimitIsRefusedAsTooBig) {
  ClipImage img;
  img.layout = PixelLayout::Rgba;
  img.width = 2100;
  img.height = 2100;  // 17.6 MB of incompressible pixels
  img.pixels = noise(std::size_t{img.width} * img.height * 4);
  auto png = encode_png(img);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(
      png.error(),
      ImageProblem::too_big(
          "the image is more than 16384 KiB as PNG, the most that may go to another computer"));
}

TEST(ClipImage, PixelsThatDoNotMatchTheSizeAreNotEncoded) {
  ClipImage img = picture(PixelLayout::Rgb, 4, 4);
  img.pixels.pop_back();
  auto png = encode_png(img);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error().kind, ImageProblem::Kind::Unreadable);
}

// A bitmap with the given header size, masks and pixels, little-endian as on the clipboard.
struct BitmapSpec {
  std::uint32_t header = 40;
  std::int32_t width = 2;
  std::int32_t height = 2;
  std::uint16_t bits = 32;
  std::uint32_t compression = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::uint32_t colours_used = 0;
  std::uint32_t space = 0;
  std::vector<std::uint32_t> pixels;  // row by row as stored, one value per pixel
};

Bytes bitmap(const BitmapSpec& s) {
  Bytes out(s.header, 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, s.header);
  put(4, static_cast<std::uint32_t>(s.width));
  put(8, static_cast<std::uint32_t>(s.height));
  out[12] = 1;
  out[14] = static_cast<std::uint8_t>(s.bits);
  put(16, s.compression);
  put(24, 3780);
  put(28, 3780);
  put(32, s.colours_used);
  if (s.header >= 56)
    for (int i = 0; i < 4; ++i) put(40 + 4 * static_cast<std::size_t>(i), s.masks[i]);
  if (s.header >= 108) put(56, s.space);
  if (s.header == 40 && s.compression == 3)
    for (int i = 0; i < 3; ++i) {
      out.resize(out.size() + 4);
      put(out.size() - 4, s.masks[i]);
    }
  out.resize(out.size() + s.colours_used * 4, 0xee);
  const std::uint32_t w = static_cast<std::uint32_t>(std::max(s.width, 0));
  const std::size_t stride = (std::size_t{s.bits} * w + 31) / 32 * 4;
  const std::size_t bytes = s.bits / 8u;
  const std::size_t rows = w == 0 ? 0 : s.pixels.size() / w;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t at = out.size();
    out.resize(at + stride, 0);
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t b = 0; b < bytes; ++b)
        out[at + x * bytes + b] = static_cast<std::uint8_t>(s.pixels[r * w + x] >> (8 * b));
  }
  return out;
}

TEST(ClipImage, BitmapsConvertToRgba) {
  struct Case {
    const char* name;
    BitmapSpec spec;
    Bytes rgba;  // output rows top to bottom
  };
  BitmapSpec plain;
  plain.pixels = {0x80102030, 0x00405060, 0x10ffffff, 0xff000000};  // bottom row first
  BitmapSpec clear = plain;
  clear.pixels = {0x00102030, 0x00405060, 0x00ffffff, 0x00000000};
  BitmapSpec top_down = plain;
  top_down.height = -2;
  BitmapSpec rgb24 = plain;
  rgb24.bits = 24;
  rgb24.width = 1;  // rows padded to 4 bytes
  rgb24.pixels = {0x102030, 0xa0b0c0};
  BitmapSpec fields565;
  fields565.compression = 3;
  fields565.masks[0] = 0xf800;
  fields565.masks[1] = 0x07e0;
  fields565.masks[2] = 0x001f;
  fields565.width = 1;
  fields565.pixels = {0xffff, 0x0841};
  BitmapSpec nine_bits_free = fields565;  // a 8-bit mask at an odd place, in a V5 header
  nine_bits_free.header = 124;
  nine_bits_free.masks[0] = 0x0001fe00;
  nine_bits_free.masks[1] = 0x000000ff;
  nine_bits_free.masks[2] = 0x00fc0000;
  nine_bits_free.masks[3] = 0;
  nine_bits_free.pixels = {0x00fc0000 | (0x12u << 9) | 0x34, 0};
  BitmapSpec palette = plain;
  palette.colours_used = 3;
  const Case cases[] = {
      {"plain",
       plain,
       {0xff, 0xff, 0xff, 0x10, 0, 0, 0, 0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60, 0}},
      {"all clear",
       clear,
       {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0xff, 0x10, 0x20, 0x30, 0xff, 0x40, 0x50, 0x60, 0xff}},
      {"top down",
       top_down,
       {0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60, 0, 0xff, 0xff, 0xff, 0x10, 0, 0, 0, 0xff}},
      {"24 bits", rgb24, {0xa0, 0xb0, 0xc0, 0xff, 0x10, 0x20, 0x30, 0xff}},
      {"5-6-5", fields565, {8, 8, 8, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"odd masks", nine_bits_free, {0, 0, 0, 0xff, 0x12, 0x34, 0xff, 0xff}},
      {"palette skipped",
       palette,
       {0xff, 0xff, 0xff, 0x10, 0, 0, 0, 0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = bitmap(c.spec);
    auto layout = read_bitmap_header(data);
    ASSERT_TRUE(layout.ok()) << layout.error().text;
    const ClipImage img = bitmap_to_image(data, *layout);
    EXPECT_EQ(img.layout, PixelLayout::Rgba);
    EXPECT_EQ(hex(img.pixels), hex(c.rgba));
    EXPECT_EQ(img.density, (PixelDensity{3780, 3780}));
  }
}

TEST(ClipImage, BitmapsKorvaneDoesNotRead) {
  BitmapSpec base;
  base.pixels = {1, 2, 3, 4};
  auto with = [&](auto change) {
    BitmapSpec s = base;
    change(s);
    return bitmap(s);
  };
  Bytes cut = bitmap(base);
  cut.pop_back();
  const std::pair<Bytes, ImageProblem> cases[] = {
      {Bytes(39, 0), ImageProblem::unreadable("the clipboard's bitmap is cut short")},
      {cut, ImageProblem::unreadable("the clipboard's bitmap is cut short")},
      {with([](BitmapSpec& s) { s.header = 64; }),
       ImageProblem::unreadable(
           "the clipboard's bitmap has a header of 64 bytes, which korvane does not read")},
      {with([](BitmapSpec& s) { s.width = -3; }),
       ImageProblem::unreadable("the image says it is 0 × 2 pixels")},
      {with([](BitmapSpec& s) {
         s.width = 8193;
         s.height = 1;
       }),
       ImageProblem::too_big("the image is 8193 × 1 pixels, more than the 8192 × 8192 that may go "
                             "to another computer")},
      // The largest admitted size gets past the size test to the missing pixels.
      {with([](BitmapSpec& s) {
         s.width = 8192;
         s.height = -8192;
         s.pixels.clear();
       }),
       ImageProblem::unreadable("the clipboard's bitmap is cut short")},
      {with([](BitmapSpec& s) { s.bits = 16; }),
       ImageProblem::unreadable(
           "the clipboard's bitmap has 16 bits a pixel; korvane converts 24 and 32")},
      {with([](BitmapSpec& s) { s.bits = 8; }),
       ImageProblem::unreadable(
           "the clipboard's bitmap has 8 bits a pixel; korvane converts 24 and 32")},
      {with([](BitmapSpec& s) { s.compression = 1; }),
       ImageProblem::unreadable("the clipboard's bitmap is compressed as 1 at 32 bits, which "
                                "korvane does not convert")},
      {with([](BitmapSpec& s) {
         s.compression = 3;
         s.bits = 24;
       }),
       ImageProblem::unreadable("the clipboard's bitmap is compressed as 3 at 24 bits, which "
                                "korvane does not convert")},
      {with([](BitmapSpec& s) {
         s.compression = 3;
         s.masks[0] = 0x0003fe00;
         s.masks[1] = 0xff;
         s.masks[2] = 0xff00;
       }),
       ImageProblem::unreadable("the image's colour mask 0x0003fe00 is not one korvane converts")},
      {with([](BitmapSpec& s) {
         s.compression = 3;
         s.masks[0] = 0x00ff00ff;
         s.masks[1] = 0xff00;
         s.masks[2] = 0xff000000;
       }),
       ImageProblem::unreadable("the image's colour mask 0x00ff00ff is not one korvane converts")},
      {with([](BitmapSpec& s) {
         s.compression = 3;
         s.masks[1] = 0xff00;
         s.masks[2] = 0xff;
       }),
       ImageProblem::unreadable("the clipboard's bitmap has no colour masks")},
  };
  for (const auto& [data, problem] : cases) {
    SCOPED_TRACE(problem.text);
    auto got = read_bitmap_header(data);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), problem);
  }
}

TEST(ClipImage, BottomUpAndTopDownBitmapsGiveTheSamePng) {
  BitmapSpec up;
  up.width = 3;
  up.height = 2;
  up.pixels = {0xff010203, 0xff040506, 0xff070809, 0xff0a0b0c, 0xff0d0e0f, 0xff101112};
  BitmapSpec down = up;
  down.height = -2;
  down.pixels = {0xff0a0b0c, 0xff0d0e0f, 0xff101112, 0xff010203, 0xff040506, 0xff070809};
  const Bytes a = bitmap(up), b = bitmap(down);
  const ClipImage ia = bitmap_to_image(a, *read_bitmap_header(a));
  const ClipImage ib = bitmap_to_image(b, *read_bitmap_header(b));
  EXPECT_EQ(*encode_png(ia), *encode_png(ib));
}

TEST(ClipImage, ColourSpaceOfALongHeader) {
  BitmapSpec srgb;
  srgb.header = 124;
  srgb.compression = 3;
  srgb.masks[0] = 0xff0000;
  srgb.masks[1] = 0xff00;
  srgb.masks[2] = 0xff;
  srgb.space = 0x73524742;
  srgb.pixels = {1, 2, 3, 4};
  Bytes data = bitmap(srgb);
  ClipImage img = bitmap_to_image(data, *read_bitmap_header(data));
  EXPECT_EQ(img.srgb_intent, std::optional<std::uint8_t>(0));
  EXPECT_FALSE(img.profile);

  BitmapSpec embedded = srgb;
  embedded.space = 0x4d424544;
  data = bitmap(embedded);
  const std::size_t pixels_end = data.size();
  const Bytes profile = noise(64);
  data.insert(data.end(), profile.begin(), profile.end());
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      data[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(112, static_cast<std::uint32_t>(pixels_end));
  put(116, 64);
  img = bitmap_to_image(data, *read_bitmap_header(data));
  EXPECT_EQ(img.profile, profile);
  EXPECT_FALSE(img.srgb_intent);
  // A profile reaching past the data, or one starting inside the header, is not taken.
  put(116, 65);
  EXPECT_FALSE(embedded_profile(data, 124, pixels_end));
  put(116, 64);
  put(112, 100);
  EXPECT_FALSE(embedded_profile(data, 124, pixels_end));
  put(112, static_cast<std::uint32_t>(pixels_end + 1));
  EXPECT_FALSE(embedded_profile(data, 124, pixels_end));
}

TEST(ClipImage, ImagesBecomeBitmapsThatReadBackTheSame) {
  const PixelLayout layouts[] = {PixelLayout::Gray, PixelLayout::GrayAlpha, PixelLayout::Rgb,
                                 PixelLayout::Rgba};
  for (PixelLayout layout : layouts) {
    SCOPED_TRACE(static_cast<int>(layout));
    ClipImage img = picture(layout, 5, 3);
    img.density = PixelDensity{100, 200};
    Bytes dib(kDibHeaderBytes + 5 * 3 * 4, 0xaa);
    image_to_dib(img, dib);
    auto header = read_bitmap_header(dib);
    ASSERT_TRUE(header.ok()) << header.error().text;
    EXPECT_FALSE(header->top_down);
    const ClipImage back = bitmap_to_image(dib, *header);
    EXPECT_EQ(back.density, img.density);
    EXPECT_EQ(back.srgb_intent, std::optional<std::uint8_t>(0));
    const std::size_t n = samples_of(layout);
    for (std::size_t p = 0; p < 15; ++p) {
      const std::uint8_t* s = img.pixels.data() + p * n;
      const std::uint8_t* d = back.pixels.data() + p * 4;
      const std::uint8_t want[4] = {s[0], n >= 3 ? s[1] : s[0], n >= 3 ? s[2] : s[0],
                                    n == 2   ? s[1]
                                    : n == 4 ? s[3]
                                             : std::uint8_t{255}};
      EXPECT_EQ(std::memcmp(d, want, 4), 0) << "pixel " << p;
    }
  }
}

// The BMP made inside a decoded image's own buffer is the file the copying conversion makes, for
// every layout and for odd and even row counts, and the buffer never moves.
TEST(ClipImage, TheBmpMadeInPlaceMatchesTheCopiedOne) {
  const PixelLayout layouts[] = {PixelLayout::Gray, PixelLayout::GrayAlpha, PixelLayout::Rgb,
                                 PixelLayout::Rgba};
  for (PixelLayout layout : layouts) {
    for (std::uint32_t h : {1u, 4u, 7u}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(layout) << " " << h << " rows");
      ClipImage source = picture(layout, 5, h);
      source.density = PixelDensity{100, 200};
      Bytes want(kBmpFileHeader + kDibHeaderBytes + 5 * h * 4, 0);
      want[0] = 'B';
      want[1] = 'M';
      for (int i = 0; i < 4; ++i) {
        want[2 + i] = static_cast<std::uint8_t>(want.size() >> (8 * i));
        want[10 + i] = static_cast<std::uint8_t>((kBmpFileHeader + kDibHeaderBytes) >> (8 * i));
      }
      image_to_dib(source, std::span<std::uint8_t>(want).subspan(kBmpFileHeader));

      // As decode_png leaves it: the pixels with room for the bitmap behind them.
      auto decoded = decode_png(*encode_png(source));
      ASSERT_TRUE(decoded.ok()) << decoded.error().text;
      ClipImage image = std::move(decoded).value();
      image.density = source.density;
      ASSERT_EQ(image.pixels, source.pixels);
      const std::uint8_t* buffer = image.pixels.data();
      const Bytes bmp = image_to_bmp_in_place(image);
      EXPECT_EQ(bmp, want);
      EXPECT_EQ(bmp.data(), buffer);
      EXPECT_TRUE(image.pixels.empty());
    }
  }
}

TEST(ClipImage, ABitmapBlockTooSmallTakesOnlyWholeRows) {
  const ClipImage img = picture(PixelLayout::Rgb, 2, 3);
  Bytes dib(kDibHeaderBytes + 2 * 4 * 2 + 5, 0xaa);  // room for two rows and a bit
  image_to_dib(img, dib);
  // Bottom-up: the block's two rows are the image's last two, the bytes after them untouched.
  EXPECT_EQ(dib[kDibHeaderBytes + 0], img.pixels[2 * 6 + 2]);  // blue of the last row's first pixel
  EXPECT_EQ(dib[kDibHeaderBytes + 8], img.pixels[1 * 6 + 2]);  // then the middle row
  for (std::size_t i = kDibHeaderBytes + 16; i < dib.size(); ++i) EXPECT_EQ(dib[i], 0xaa);
}

}  // namespace
}  // namespace kr_input::clipboard
