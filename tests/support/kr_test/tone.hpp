#pragma once

// Test tones: a sine wave written by `sox`, the frequency of a tone in a recording as the
// shared script py/peak_frequency.py measures it from the lengths of its cycles, and how loud a
// recording is at its loudest.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kr_test/pulse_server.hpp"

namespace kr_test {

// Writes a `hz` sine of `seconds` at half volume to `file` (its type from the name), at `rate`
// with `channels`; false when sox failed.
inline bool make_tone(const std::filesystem::path& file, int rate, int channels, double seconds,
                      double hz) {
  return run_command("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " +
                     file.string() + " synth " + std::to_string(seconds) + " sine " +
                     std::to_string(hz) + " vol 0.5")
             .status == 0;
}

// The frequency in Hz of the tone in `raw` (16-bit little-endian at 48 kHz, the first of
// `channels`); -1 when it holds too little sound to tell.
inline double peak_hz(const std::filesystem::path& raw, int channels) {
  const auto r = run_command("/usr/bin/python3 " KR_SUPPORT_DIR "/py/peak_frequency.py " +
                             raw.string() + " " + std::to_string(channels));
  if (r.status != 0 || r.out.rfind("silent", 0) == 0) return -1;
  return std::stod(r.out);
}

// The largest magnitude of the 16-bit little-endian samples in `raw`; -1 when it holds none.
inline int loudest_sample(const std::filesystem::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  int loudest = -1;
  for (unsigned char b[2]; in.read(reinterpret_cast<char*>(b), 2);) {
    const auto sample = static_cast<std::int16_t>(b[0] | (b[1] << 8));
    loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  return loudest;
}

}  // namespace kr_test
