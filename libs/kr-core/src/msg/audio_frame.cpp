#include "kr_core/msg/audio_frame.hpp"

#include <string_view>

namespace kr_core::msg {

namespace {

constexpr std::string_view kAudioFrame = "audio frame";

std::uint64_t read_le(proto::Bytes b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

std::vector<std::uint8_t> AudioFrame::encode(const AudioFrame& frame) {
  const std::size_t count = frame.mono ? kMonoSamples : kStereoSamples;
  std::vector<std::uint8_t> out;
  out.reserve(wire_size(frame.mono));
  out.push_back(frame.mono ? kAudioMono : kAudioStereo);
  out.insert(out.end(), 3, 0);
  proto::put_fixed32(out, frame.stream);
  proto::put_fixed32(out, frame.seq);
  proto::put_fixed64(out, frame.sent_us);
  for (std::size_t i = 0; i < count; ++i) {
    const auto s = static_cast<std::uint16_t>(i < frame.samples.size() ? frame.samples[i] : 0);
    out.push_back(static_cast<std::uint8_t>(s));
    out.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  return out;
}

Result<AudioFrame, WireError> AudioFrame::read(proto::Bytes buffer) {
  // Without its first byte a frame's size is unknown: at least that byte is needed.
  if (buffer.empty()) return Err{WireError{WireError::Short{kAudioFrame, 0, 1}}};
  AudioFrame f;
  if (buffer[0] == kAudioMono) {
    f.mono = true;
  } else if (buffer[0] != kAudioStereo) {
    return Err{WireError{WireError::BadField{"audio.kind"}}};
  }
  const std::size_t size = wire_size(f.mono);
  if (buffer.size() < size) {
    return Err{WireError{WireError::Short{kAudioFrame, buffer.size(), size}}};
  }
  f.stream = static_cast<std::uint32_t>(read_le(buffer, 4, 4));
  f.seq = static_cast<std::uint32_t>(read_le(buffer, 8, 4));
  f.sent_us = read_le(buffer, 12, 8);
  const std::size_t count = (size - kAudioHeaderBytes) / 2;
  f.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    f.samples[i] = static_cast<std::int16_t>(read_le(buffer, kAudioHeaderBytes + 2 * i, 2));
  }
  return f;
}

}  // namespace kr_core::msg
