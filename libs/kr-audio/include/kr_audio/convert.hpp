#pragma once
// Between what sound devices deliver and take (their rate, channel count and sample type) and the
// 10 ms frames of 48 kHz 16-bit samples that travel between computers: the capture side cuts a
// device's samples into frames, the playback side fills a device's buffer from frames it pulls,
// stretching or squeezing by one sample frame now and then to follow the playout rate.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kr_audio/resampler.hpp"
#include "kr_sys/sound.hpp"

namespace kr_audio {

inline constexpr std::uint32_t kWireRate = 48'000;
inline constexpr std::size_t kMonoFrame = 480;
inline constexpr std::size_t kStereoFrame = 960;

// A device's sample type; six of them are read and written.
using kr_sys::sample_bytes;
using kr_sys::SampleType;
std::string_view sample_type_name(SampleType t);
bool converts(SampleType t);

// One device sample as a float at full scale ±1 (capture), and back (playback). The sample is
// given and taken as the type's own bytes, native order.
float to_float(SampleType t, std::span<const std::uint8_t> sample);
void from_float(SampleType t, float f, std::span<std::uint8_t> sample);

// A float at full scale as a frame's 16-bit sample, and back.
std::int16_t to_frame_sample(float f);
inline float from_frame_sample(std::int16_t s) {
  return static_cast<float>(s) / 32767.0f;
}

// Appends `m` samples made from one sample frame of `frame.size()` channels.
void map_channels(std::span<const float> frame, std::size_t m, std::vector<float>& out);

// Follows the playout rate `ratio` by one sample frame now and then: the drift grows by the part
// of a sample frame the ratio asks per frame; once it reaches one, a frame of 50 sample frames or
// more loses one (faster) or gains one (slower) by a crossfade of 48 in its middle. `scratch`
// holds the crossfade.
void stretch_frame(std::vector<float>& frame, std::size_t channels, double ratio, double& drift,
                   std::vector<float>& scratch);

// Receives each finished frame of 480 or 960 samples.
using FrameSink = std::function<void(std::vector<std::int16_t>)>;

// The capture chain of one stream: mixing to the stream's channels, a peak limiter, resampling
// to 48 kHz and cutting into frames.
class CaptureConverter {
 public:
  CaptureConverter(std::size_t device_channels, std::uint32_t device_rate, bool mono);

  // One device buffer, its samples already floats, captured at `capture_us` on the device's
  // clock. A buffer that starts more than 20 ms after the last one ended starts afresh.
  void buffer(std::span<const float> samples, std::uint64_t capture_us, const FrameSink& sink);
  // The chain alone, over whole sample frames of `samples`.
  void push(std::span<const float> samples, const FrameSink& sink);

  float limiter_reduction() const { return reduction_; }
  std::span<const float> weights() const { return current_; }
  std::size_t in_progress() const { return frame_.size(); }

 private:
  void mix(std::span<const float> samples, std::size_t frames);
  void limit();

  std::optional<std::uint64_t> expected_us_;
  Resampler resampler_;
  std::vector<float> previous_;
  std::vector<float> current_;
  std::vector<float> mixed_;
  std::vector<float> resampled_;
  std::vector<std::int16_t> frame_;
  std::size_t device_channels_;
  float reduction_ = 0;
  float release_;
  std::uint32_t device_rate_;
  bool mono_;
};

// Gives the next frame to play, or none for 10 ms of silence; called with the playback's time and
// the sound already queued after it, both in microseconds.
using PullFrame = std::function<std::optional<std::vector<std::int16_t>>(std::uint64_t now_us,
                                                                         std::uint64_t backlog_us)>;

class PlaybackConverter {
 public:
  PlaybackConverter(std::size_t internal_channels, std::size_t device_channels,
                    std::uint32_t device_rate);

  // Writes `count` floats into `out` for the device's channels, pulling frames as needed.
  void fill(std::span<float> out, std::uint64_t now_us, const PullFrame& pull);

  void set_ratio(double ratio) { ratio_ = ratio; }
  double drift() const { return drift_; }

 private:
  std::vector<float> crossfade_;
  std::size_t channels_;
  double ratio_ = 1.0;
  double drift_ = 0;
  Resampler resampler_;
  // The device's samples made but not yet played, from `head_` on. These lists are kept from
  // fill to fill, emptied and never freed, so that once grown they ask the heap for nothing on
  // the device's thread.
  std::vector<float> queue_;
  std::size_t head_ = 0;
  std::vector<float> frame_;
  std::vector<float> resampled_;
  std::vector<float> one_;
  std::vector<float> mapped_;
  std::size_t device_channels_;
  std::uint32_t device_rate_;
};

}  // namespace kr_audio
