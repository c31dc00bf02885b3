#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kr_core::hex_text {

// Value of one ASCII hexadecimal digit of either case, or none.
inline std::optional<std::uint8_t> digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Reads exactly out.size() * 2 hex digits into out, high nibble first; false on any other text.
inline bool read(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto hi = digit_value(text[2 * i]);
    auto lo = digit_value(text[2 * i + 1]);
    if (!hi || !lo) return false;
    out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
  }
  return true;
}

// Appends two digits per byte, high nibble first, in the case given by `digits`.
inline void append(std::string& to, std::span<const std::uint8_t> bytes,
                   std::string_view digits = "0123456789abcdef") {
  for (std::uint8_t b : bytes) {
    to.push_back(digits[b >> 4]);
    to.push_back(digits[b & 0x0f]);
  }
}

}  // namespace kr_core::hex_text
