#pragma once

// Test tones: a sine wave written by `sox`, the frequency of a tone in a recording as the
// shared script py/peak_frequency.py measures it from the lengths of its cycles, and how loud a
// recording is at its loudest; and a signal whose every sample tells its own place, so that
// the sound lost on the way is measured from the sound itself.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// The 16-bit little-endian samples of a raw recording.
inline std::vector<std::int16_t> read_samples(const std::filesystem::path& raw) {
  std::vector<std::int16_t> out;
  std::ifstream in(raw, std::ios::binary);
  for (unsigned char b[2]; in.read(reinterpret_cast<char*>(b), 2);) {
    out.push_back(static_cast<std::int16_t>(b[0] | (b[1] << 8)));
  }
  return out;
}

// The largest magnitude of the 16-bit little-endian samples in `raw`; -1 when it holds none.
inline int loudest_sample(const std::filesystem::path& raw) {
  int loudest = -1;
  for (const std::int16_t sample : read_samples(raw)) {
    loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  return loudest;
}

// The place signal, 16-bit stereo: the left channel counts the samples within a block of
// 4096 and the right channel counts the blocks, each in steps of 4 above 1000, so that a value
// off by one (a conversion's rounding) still reads right; places repeat after 4096 blocks
// (about 350 s at 48 kHz).
inline constexpr int kPlaceBase = 1000;
inline constexpr int kPlaceStep = 4;
inline constexpr std::uint32_t kPlaceBlock = 4096;

// Writes `seconds` of the place signal at `rate` to `file` as a WAV file.
inline bool write_place_signal(const std::filesystem::path& file, double seconds, int rate) {
  const auto total = static_cast<std::uint64_t>(seconds * rate);
  std::vector<char> bytes;
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto data = static_cast<std::uint32_t>(total * 4);
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  put(36 + data, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);  // integer samples
  put(2, 2);  // channels
  put(static_cast<std::uint32_t>(rate), 4);
  put(static_cast<std::uint32_t>(rate) * 4, 4);
  put(4, 2);
  put(16, 2);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  put(data, 4);
  for (std::uint64_t p = 0; p < total; ++p) {
    for (const std::uint64_t count : {p % kPlaceBlock, (p / kPlaceBlock) % kPlaceBlock}) {
      put(static_cast<std::uint32_t>(kPlaceBase + kPlaceStep * count), 2);
    }
  }
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The place a stereo sample of the signal tells; none for anything else (silence).
inline std::optional<std::uint64_t> place_of(std::int16_t left, std::int16_t right) {
  auto count = [](std::int16_t v) -> std::optional<std::uint64_t> {
    const int off = v - kPlaceBase + kPlaceStep / 2;
    if (off < 0 || off >= kPlaceStep * static_cast<int>(kPlaceBlock)) return std::nullopt;
    return static_cast<std::uint64_t>(off / kPlaceStep);
  };
  const auto low = count(left);
  const auto high = count(right);
  if (!low || !high) return std::nullopt;
  return *high * kPlaceBlock + *low;
}

// What of the place signal came through: how many samples carried it, and the longest run of
// it that was lost between two that did, in samples. A place heard again (sound played twice)
// loses nothing.
struct PlaceGaps {
  std::uint64_t heard = 0;
  // The first place heard and the furthest one; both 0 when none was.
  std::uint64_t first = 0;
  std::uint64_t furthest = 0;
  std::uint64_t longest = 0;
  // Where the longest run lost begins.
  std::uint64_t longest_at = 0;
};

// Reads interleaved stereo samples of the place signal, in the order they came. A place counts
// as heard when the next sample tells the next place or one just after it: a sample that a
// playback's interpolation blended across the signal's jump back to the start of a block tells
// a place far off on its own.
inline PlaceGaps place_gaps(std::span<const std::int16_t> stereo) {
  PlaceGaps g;
  for (std::size_t i = 0; i + 3 < stereo.size(); i += 2) {
    const auto at = place_of(stereo[i], stereo[i + 1]);
    const auto next = place_of(stereo[i + 2], stereo[i + 3]);
    if (!at || !next || *next <= *at || *next > *at + 3) continue;
    if (g.heard++ == 0) g.first = g.furthest = *at;
    if (*at > g.furthest + 1 && *at - g.furthest - 1 > g.longest) {
      g.longest = *at - g.furthest - 1;
      g.longest_at = g.furthest + 1;
    }
    g.furthest = std::max(g.furthest, *at);
  }
  return g;
}

}  // namespace kr_test
