#pragma once

// Small EDID base blocks made to order, for the decoder and the X server's output property.

#include <cstdint>
#include <string>
#include <vector>

namespace kr_input::testing {

struct EdidSpec {
  std::uint16_t vendor_code = 0;
  std::uint16_t product = 0;
  std::uint32_t serial = 0;
  std::vector<std::pair<std::uint8_t, std::string>> descriptors;  // tag, text (13 at most)
};

// The three letters as a maker code.
inline std::uint16_t maker(const char* letters) {
  return static_cast<std::uint16_t>((letters[0] - '@') << 10 | (letters[1] - '@') << 5 |
                                    (letters[2] - '@'));
}

inline std::vector<std::uint8_t> make_edid(const EdidSpec& s) {
  std::vector<std::uint8_t> b(128, 0);
  const std::uint8_t header[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::copy(std::begin(header), std::end(header), b.begin());
  b[8] = static_cast<std::uint8_t>(s.vendor_code >> 8);
  b[9] = static_cast<std::uint8_t>(s.vendor_code);
  b[10] = static_cast<std::uint8_t>(s.product);
  b[11] = static_cast<std::uint8_t>(s.product >> 8);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(s.serial >> (8 * i));
  b[16] = 10;  // week
  b[17] = 30;  // year - 1990
  b[18] = 1;
  b[19] = 4;
  b[21] = 60;  // cm
  b[22] = 34;
  for (std::size_t d = 0; d < 4; ++d) {
    std::uint8_t* p = &b[54 + d * 18];
    if (d >= s.descriptors.size()) {
      p[3] = 0x10;  // a dummy descriptor
      p[5] = 0x0A;
      for (int i = 6; i < 18; ++i) p[i] = ' ';
      continue;
    }
    p[3] = s.descriptors[d].first;
    const std::string& t = s.descriptors[d].second;
    for (std::size_t i = 0; i < 13; ++i) {
      p[5 + i] = i < t.size() ? static_cast<std::uint8_t>(t[i]) : i == t.size() ? 0x0A : ' ';
    }
  }
  std::uint8_t sum = 0;
  for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
  b[127] = static_cast<std::uint8_t>(-sum);
  return b;
}

}  // namespace kr_input::testing
