#pragma once

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/proto/wire.hpp"
#include "kr_core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr_core::msg {

inline constexpr std::size_t kAudioHeaderBytes = 20;
inline constexpr std::size_t kStereoSamples = 960;  // 480 sample frames of two channels
inline constexpr std::size_t kMonoSamples = 480;
inline constexpr std::uint8_t kAudioStereo = 1;
inline constexpr std::uint8_t kAudioMono = 2;

// 10 ms of 48 kHz sound as it travels on the audio stream: no length prefix, the first byte
// tells the size; every integer little-endian.
struct AudioFrame {
  std::vector<std::int16_t> samples;
  std::uint32_t stream = 0;  // low 32 bits of the sound stream's epoch
  std::uint32_t seq = 0;
  std::uint64_t sent_us = 0;
  bool mono = false;

  // Bytes a frame of this kind takes on the wire.
  static constexpr std::size_t wire_size(bool mono) {
    return kAudioHeaderBytes + 2 * (mono ? kMonoSamples : kStereoSamples);
  }

  // Exactly 480 or 960 samples are written: missing ones are silence, extra ones are dropped.
  static std::vector<std::uint8_t> encode(const AudioFrame& frame);
  // The frame at the front of `buffer`: BadField "audio.kind" for an unknown first byte, Short
  // while the frame is incomplete. Bytes past the frame are left for the next call.
  static Result<AudioFrame, WireError> read(proto::Bytes buffer);
};

}  // namespace kr_core::msg
