#include "kr_audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kr_audio {

Resampler::Resampler(std::size_t channels, std::uint32_t from_rate, std::uint32_t to_rate)
    : channels_(std::max<std::size_t>(channels, 1)) {
  const double from = std::max<std::uint32_t>(from_rate, 1);
  const double to = std::max<std::uint32_t>(to_rate, 1);
  const double ratio = from / to;
  step_ = ratio;
  if (from <= to) return;
  // A low-pass at the new rate's half, about 21 input samples per output sample long.
  const double want = std::ceil(21 * ratio);
  const auto t = (want >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                      ? std::numeric_limits<std::size_t>::max()
                      : static_cast<std::size_t>(want)) |
                 1;
  const double fc = 0.5 / ratio;
  const double m = static_cast<double>(t - 1) / 2;
  std::vector<double> taps(t);
  double sum = 0;
  for (std::size_t i = 0; i < t; ++i) {
    const double d = static_cast<double>(i) - m;
    const double h =
        d == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * d) / (std::numbers::pi * d);
    const double w = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                            static_cast<double>(t - 1));
    taps[i] = h * w;
    sum += taps[i];
  }
  taps_.reserve(t);
  for (const double tap : taps) taps_.push_back(static_cast<float>(tap / sum));
}

void Resampler::reset() {
  position_ = 0;
  filtered_.clear();
  history_.clear();
}

void Resampler::process(std::span<const float> in, std::vector<float>& out) {
  const std::size_t n = channels_;
  if (taps_.empty()) {
    filtered_.insert(filtered_.end(), in.begin(), in.end());
  } else if (!(history_.empty() && in.size() < n)) {
    const std::size_t t = taps_.size();
    if (history_.empty()) {
      // Start from a steady signal, the input's first sample frame, not from silence.
      for (std::size_t i = 0; i + 1 < t; ++i)
        history_.insert(history_.end(), in.begin(), in.begin() + n);
    }
    history_.insert(history_.end(), in.begin(), in.end());
    const std::size_t frames = history_.size() / n;
    if (frames >= t) {
      for (std::size_t i = t; i <= frames; ++i) {
        const float* base = history_.data() + (i - t) * n;
        for (std::size_t j = 0; j < n; ++j) {
          float acc = 0;
          for (std::size_t k = 0; k < t; ++k) acc += base[k * n + j] * taps_[k];
          filtered_.push_back(acc);
        }
      }
      history_.erase(history_.begin(),
                     history_.begin() + static_cast<std::ptrdiff_t>((frames - t + 1) * n));
    }
  }
  // Read the filtered samples at the output rate; the last sample frame always waits.
  const std::size_t frames = filtered_.size() / n;
  double p = position_;
  auto floor_of = [](double x) {
    return x < 0 ? std::size_t{0} : static_cast<std::size_t>(std::floor(x));
  };
  std::size_t e = floor_of(p);
  while (e + 1 < frames) {
    const auto frac = static_cast<float>(p - static_cast<double>(e));
    for (std::size_t j = 0; j < n; ++j) {
      const float a = filtered_[e * n + j];
      const float b = filtered_[(e + 1) * n + j];
      out.push_back(a + (b - a) * frac);
    }
    p += step_;
    e = floor_of(p);
  }
  if (frames > 0) {
    const std::size_t q = std::min(frames - 1, e);
    filtered_.erase(filtered_.begin(), filtered_.begin() + static_cast<std::ptrdiff_t>(q * n));
    position_ = p - static_cast<double>(q);
  } else {
    position_ = p;
  }
}

}  // namespace kr_audio
