#include "kr_input/edid.hpp"

#include <algorithm>

namespace kr_input {

namespace {

constexpr std::size_t kBaseBlock = 128;
constexpr std::uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kVendorAt = 8, kProductAt = 10, kSerialAt = 12;
constexpr std::size_t kDescriptorsAt = 54, kDescriptorSize = 18, kDescriptors = 4;
constexpr std::size_t kTextAt = 5, kTextSize = 13;
constexpr std::uint8_t kNameTag = 0xFC, kSerialTag = 0xFF;
constexpr std::uint16_t kFirstCode = 1024, kLastCode = 27647;

// A descriptor's text: up to the line feed (the padding after it is not text), printable
// ASCII kept.
std::string descriptor_text(std::span<const std::uint8_t> d) {
  std::string out;
  for (std::size_t i = kTextAt; i < kTextAt + kTextSize; ++i) {
    if (d[i] == 0x0A) break;
    if (d[i] >= 0x20 && d[i] < 0x7F) out += static_cast<char>(d[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> vendor_letters(std::uint16_t code) {
  if ((code & 0x8000) != 0 || code < kFirstCode || code > kLastCode) return std::nullopt;
  std::string out;
  for (int shift : {10, 5, 0}) {
    const int letter = (code >> shift) & 0x1F;
    if (letter < 1 || letter > 26) return std::nullopt;
    out += static_cast<char>('A' + letter - 1);
  }
  return out;
}

EdidFacts decode_edid(std::span<const std::uint8_t> bytes) {
  EdidFacts f;
  if (bytes.size() < kBaseBlock ||
      !std::equal(std::begin(kHeader), std::end(kHeader), bytes.begin())) {
    return f;
  }
  f.vendor =
      vendor_letters(static_cast<std::uint16_t>(bytes[kVendorAt] << 8 | bytes[kVendorAt + 1]));
  const auto product = static_cast<std::uint16_t>(bytes[kProductAt] | bytes[kProductAt + 1] << 8);
  if (product != 0) f.product = product;
  const std::uint32_t number =
      std::uint32_t{bytes[kSerialAt]} | std::uint32_t{bytes[kSerialAt + 1]} << 8 |
      std::uint32_t{bytes[kSerialAt + 2]} << 16 | std::uint32_t{bytes[kSerialAt + 3]} << 24;
  for (std::size_t i = 0; i < kDescriptors; ++i) {
    const auto d = bytes.subspan(kDescriptorsAt + i * kDescriptorSize, kDescriptorSize);
    // A display descriptor starts with three zero bytes, then its tag.
    if (d[0] != 0 || d[1] != 0 || d[2] != 0) continue;
    std::string text = descriptor_text(d);
    if (text.empty()) continue;
    if (d[3] == kNameTag && !f.name)
      f.name = std::move(text);
    else if (d[3] == kSerialTag && !f.serial)
      f.serial = std::move(text);
  }
  if (!f.serial && number != 0) f.serial = std::to_string(number);
  return f;
}

}  // namespace kr_input
