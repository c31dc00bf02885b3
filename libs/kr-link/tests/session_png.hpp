#pragma once
// The first bytes of a PNG file with a chosen size: enough for the link's image checks.

#include <cstdint>
#include <vector>

namespace kr_link::test {

inline std::vector<std::uint8_t> png_head(std::uint32_t width, std::uint32_t height,
                                          std::size_t size = 45) {
  std::vector<std::uint8_t> p{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (auto v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(v >> s));
  }
  p.resize(size, 0);
  return p;
}

}  // namespace kr_link::test
