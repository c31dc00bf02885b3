#pragma once

// What `korvane probe` prints of the standard input values, for the tests that compare its
// report whole.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kr_test {

inline const std::string kStandardInputs =
    "    0x01 (1  ) VGA-1            standard\n"
    "    0x02 (2  ) VGA-2            standard\n"
    "    0x03 (3  ) DVI-1            standard\n"
    "    0x04 (4  ) DVI-2            standard\n"
    "    0x05 (5  ) Composite-1      standard\n"
    "    0x06 (6  ) Composite-2      standard\n"
    "    0x07 (7  ) S-Video-1        standard\n"
    "    0x08 (8  ) S-Video-2        standard\n"
    "    0x09 (9  ) Tuner-1          standard\n"
    "    0x0a (10 ) Tuner-2          standard\n"
    "    0x0b (11 ) Tuner-3          standard\n"
    "    0x0c (12 ) Component-1      standard\n"
    "    0x0d (13 ) Component-2      standard\n"
    "    0x0e (14 ) Component-3      standard\n"
    "    0x0f (15 ) DisplayPort-1    standard\n"
    "    0x10 (16 ) DisplayPort-2    standard\n"
    "    0x11 (17 ) HDMI-1           standard\n"
    "    0x12 (18 ) HDMI-2           standard\n"
    "    0x1b (27 ) USB-C            standard\n";

inline const std::string kNoneVerified =
    "    None of these are verified yet. `declared` means the display said so,\n"
    "    which is only a hint - displays do misreport their own inputs.\n";

// The standard input lines less those of the values `gone` (as "0x11").
inline std::string standard_inputs_without(std::initializer_list<std::string_view> gone) {
  std::string out;
  std::string_view all = kStandardInputs;
  while (!all.empty()) {
    const auto line = all.substr(0, all.find('\n') + 1);
    all.remove_prefix(line.size());
    if (std::none_of(gone.begin(), gone.end(), [&](auto g) { return line.substr(4, 4) == g; })) {
      out += line;
    }
  }
  return out;
}

}  // namespace kr_test
