#pragma once

// File contents that differ from byte to byte and from seed to seed, in memory or written
// straight to a file of any size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kr_test {

inline std::uint8_t pattern_byte(std::uint64_t i, std::uint8_t seed) {
  return static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
}

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = pattern_byte(i, seed);
  return b;
}

// Writes `n` bytes of the pattern to `path` a piece at a time; false when it cannot.
inline bool write_pattern(const std::filesystem::path& path, std::uint64_t n, std::uint8_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> piece(1 << 20);
  for (std::uint64_t at = 0; at < n && out;) {
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), n - at));
    for (std::size_t k = 0; k < len; ++k) piece[k] = static_cast<char>(pattern_byte(at + k, seed));
    out.write(piece.data(), static_cast<std::streamsize>(len));
    at += len;
  }
  return static_cast<bool>(out.flush());
}

}  // namespace kr_test
