#pragma once
// Converts interleaved float samples of a fixed channel count from one rate to another, buffer
// after buffer without seams: a windowed-sinc low-pass first when the rate goes down, then a
// linear interpolator reading at the new rate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kr_audio {

class Resampler {
 public:
  // Rates of 0 count as 1 Hz; a channel count of 0 as 1.
  Resampler(std::size_t channels, std::uint32_t from_rate, std::uint32_t to_rate);

  // Appends to `out` every output sample that the input so far allows; the rest waits in the
  // state for the next call.
  void process(std::span<const float> in, std::vector<float>& out);
  // Starts again from nothing, keeping the filter.
  void reset();

  std::span<const float> taps() const { return taps_; }
  double step() const { return step_; }
  std::size_t channels() const { return channels_; }

 private:
  std::vector<float> filtered_;  // not yet read by the interpolator
  std::vector<float> taps_;
  std::vector<float> history_;  // the last taps − 1 input sample frames
  std::size_t channels_;
  double step_;
  double position_ = 0;
};

}  // namespace kr_audio
