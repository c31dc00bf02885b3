#include <fmt/format.h>

#include <array>

#include "kr_ddc/session.hpp"

namespace kr_ddc::session {
namespace {

constexpr std::size_t kBlock = 128;

// Code page 437's characters for the bytes 0x80 to 0xFF; bytes below 0x80 are ASCII.
constexpr std::array<char32_t, 128> kCp437High = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,   0xef,
    0xee,   0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,   0xfb,   0xf9,
    0xff,   0xd6,   0xdc,   0xa2,   0xa3,   0xa5,   0x20a7, 0x192,  0xe1,   0xed,   0xf3,   0xfa,
    0xf1,   0xd1,   0xaa,   0xba,   0xbf,   0x2310, 0xac,   0xbd,   0xbc,   0xa1,   0xab,   0xbb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x3b1,  0xdf,   0x393,  0x3c0,  0x3a3,  0x3c3,  0xb5,   0x3c4,  0x3a6,  0x398,  0x3a9,  0x3b4,
    0x221e, 0x3c6,  0x3b5,  0x2229, 0x2261, 0xb1,   0x2265, 0x2264, 0x2320, 0x2321, 0xf7,   0x2248,
    0xb0,   0x2219, 0xb7,   0x221a, 0x207f, 0xb2,   0x25a0, 0xa0,
};

// White space as trimming knows it, among the characters code page 437 gives.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A descriptor's 13 data bytes as text: line feeds dropped, the rest through code page 437,
// white space trimmed at both ends.
std::string descriptor_text(std::span<const std::uint8_t> data) {
  std::u32string chars;
  for (auto b : data) {
    if (b == 0x0A) continue;
    chars += b < 0x80 ? static_cast<char32_t>(b) : kCp437High[b - 0x80];
  }
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_space(chars[begin])) ++begin;
  while (end > begin && is_space(chars[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
  return out;
}

}  // namespace

kr_core::Result<EdidIdentity, std::string> parse_edid(std::span<const std::uint8_t> block) {
  static constexpr std::uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (block.size() < kBlock) {
    return kr_core::Err{
        fmt::format("an EDID base block needs {} bytes, not {}", kBlock, block.size())};
  }
  if (!std::equal(std::begin(kHeader), std::end(kHeader), block.begin())) {
    return kr_core::Err{std::string("the EDID header is missing")};
  }
  EdidIdentity id;
  const unsigned letters = static_cast<unsigned>(block[8] << 8 | block[9]);
  for (int shift : {10, 5, 0}) {
    const unsigned code = (letters >> shift) & 0x1F;
    // Codes outside 1..26 are not letters; they still give a character, as the bits say.
    id.maker += static_cast<char>('A' + code - 1);
  }
  id.product_code = static_cast<std::uint16_t>(block[10] | block[11] << 8);
  id.serial_number =
      static_cast<std::uint32_t>(block[12]) | static_cast<std::uint32_t>(block[13]) << 8 |
      static_cast<std::uint32_t>(block[14]) << 16 | static_cast<std::uint32_t>(block[15]) << 24;
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    const auto d = block.subspan(at, 18);
    // Display descriptors start 00 00 00 tag 00; anything else is a detailed timing.
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[4] != 0) continue;
    if (d[3] == 0xFF) id.serial_text = descriptor_text(d.subspan(5, 13));
    if (d[3] == 0xFC) id.model_name = descriptor_text(d.subspan(5, 13));
  }
  return id;
}

}  // namespace kr_ddc::session
