#include "kr_audio/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kr_audio {

namespace {

template <class T>
T read_as(std::span<const std::uint8_t> b) {
  T v{};
  std::memcpy(&v, b.data(), std::min(sizeof v, b.size()));
  return v;
}

template <class T>
void write_as(std::span<std::uint8_t> b, T v) {
  std::memcpy(b.data(), &v, std::min(sizeof v, b.size()));
}

// f × scale truncated toward zero into [lo, hi]; NaN gives 0.
std::int64_t scaled(float f, double scale, double lo, double hi) {
  if (std::isnan(f)) return 0;
  const double v = std::clamp(static_cast<double>(f) * scale, lo, hi);
  return static_cast<std::int64_t>(std::trunc(v));
}

constexpr float kGlide = 0.70710677f;  // √½

}  // namespace

std::string_view sample_type_name(SampleType t) {
  static constexpr std::string_view kNames[] = {"I8",  "I16", "I24",   "I32",    "I64",
                                                "U8",  "U16", "U24",   "U32",    "U64",
                                                "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  return kNames[static_cast<std::size_t>(t)];
}

bool converts(SampleType t) {
  switch (t) {
    case SampleType::F64:
    case SampleType::F32:
    case SampleType::I32:
    case SampleType::I16:
    case SampleType::U16:
    case SampleType::U8:
      return true;
    default:
      return false;
  }
}

float to_float(SampleType t, std::span<const std::uint8_t> s) {
  switch (t) {
    case SampleType::F64:
      return static_cast<float>(read_as<double>(s));
    case SampleType::F32:
      return read_as<float>(s);
    case SampleType::I32:
      return static_cast<float>(static_cast<double>(read_as<std::int32_t>(s)) * 0x1p-31);
    case SampleType::I16:
      return static_cast<float>(read_as<std::int16_t>(s)) * 0x1p-15f;
    case SampleType::U16:
      return static_cast<float>(static_cast<int>(read_as<std::uint16_t>(s)) - 32768) * 0x1p-15f;
    case SampleType::U8:
      return static_cast<float>(static_cast<int>(read_as<std::uint8_t>(s)) - 128) * 0x1p-7f;
    default:
      return 0;
  }
}

void from_float(SampleType t, float f, std::span<std::uint8_t> s) {
  switch (t) {
    case SampleType::F64:
      write_as<double>(s, f);
      return;
    case SampleType::F32:
      write_as<float>(s, f);
      return;
    case SampleType::I32:
      write_as(s, static_cast<std::int32_t>(scaled(f, 0x1p31, -0x1p31, 0x1p31 - 1)));
      return;
    case SampleType::I16:
      write_as(s, static_cast<std::int16_t>(scaled(f, 32768, -32768, 32767)));
      return;
    case SampleType::U16:
      write_as(s, static_cast<std::uint16_t>(scaled(f, 32768, -32768, 32767) + 32768));
      return;
    case SampleType::U8:
      write_as(s, static_cast<std::uint8_t>(scaled(f, 128, -128, 127) + 128));
      return;
    default:
      return;
  }
}

std::int16_t to_frame_sample(float f) {
  if (std::isnan(f)) return 0;
  const float v = std::round(std::clamp(f, -1.0f, 1.0f) * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

void map_channels(std::span<const float> frame, std::size_t m, std::vector<float>& out) {
  const std::size_t n = frame.size();
  if (m == 0) return;
  if (m == 1) {
    float sum = 0;
    for (const float x : frame) sum += x;
    out.push_back(n == 0 ? 0.0f : sum / static_cast<float>(n));
    return;
  }
  float left = 0;
  float right = 0;
  if (n == 1) {
    left = right = frame[0];
  } else if (n == 2) {
    left = frame[0];
    right = frame[1];
  } else if (n >= 3) {
    // The last surround channels go to one side each, alternating; the low-frequency channel
    // of 5.1 and up is left out; the rest go to both sides at −3 dB.
    const std::size_t k = n < 4 ? 0 : n < 8 ? 2 : 4;
    for (std::size_t c = 0; c < n; ++c) {
      const float x = frame[c];
      if (c == 0) {
        left += x;
      } else if (c == 1) {
        right += x;
      } else if (c == 3 && n >= 6) {
        continue;
      } else if (c >= n - k) {
        ((n - c) % 2 == 0 ? left : right) += kGlide * x;
      } else {
        left += kGlide * x;
        right += kGlide * x;
      }
    }
  }
  out.push_back(left);
  out.push_back(right);
  out.insert(out.end(), m - 2, 0.0f);
}

CaptureConverter::CaptureConverter(std::size_t device_channels, std::uint32_t device_rate,
                                   bool mono)
    : resampler_(mono ? 1 : 2, std::max<std::uint32_t>(device_rate, 1), kWireRate),
      device_channels_(std::max<std::size_t>(device_channels, 1)),
      release_(
          std::exp(-1.0f / (0.25f * static_cast<float>(std::max<std::uint32_t>(device_rate, 1))))),
      device_rate_(std::max<std::uint32_t>(device_rate, 1)),
      mono_(mono) {
  frame_.reserve(mono ? kMonoFrame : kStereoFrame);
}

void CaptureConverter::buffer(std::span<const float> samples, std::uint64_t capture_us,
                              const FrameSink& sink) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (expected_us_) {
    const std::uint64_t limit = *expected_us_ > kMax - 20'000 ? kMax : *expected_us_ + 20'000;
    if (capture_us > limit) {
      // A gap: what was in progress no longer joins what comes.
      frame_.clear();
      resampler_.reset();
      previous_.clear();
    }
  }
  const std::uint64_t frames = samples.size() / device_channels_;
  const std::uint64_t span_us = frames * 1'000'000 / device_rate_;
  expected_us_ = capture_us > kMax - span_us ? kMax : capture_us + span_us;
  push(samples, sink);
}

void CaptureConverter::push(std::span<const float> samples, const FrameSink& sink) {
  const std::size_t frames = samples.size() / device_channels_;
  mix(samples, frames);
  limit();
  resampled_.clear();
  resampler_.process(mixed_, resampled_);
  const std::size_t whole = mono_ ? kMonoFrame : kStereoFrame;
  for (const float f : resampled_) {
    frame_.push_back(to_frame_sample(f));
    if (frame_.size() == whole) {
      std::vector<std::int16_t> next;
      next.reserve(whole);
      std::swap(next, frame_);
      sink(std::move(next));
    }
  }
}

void CaptureConverter::mix(std::span<const float> samples, std::size_t frames) {
  const std::size_t n = device_channels_;
  mixed_.clear();
  if (mono_ && n >= 2) {
    // Weighted by each channel's energy, gliding from the last buffer's weights to this one's,
    // so a silent channel does not halve the level.
    std::vector<float> s(n, 0.0f);
    for (std::size_t k = 0; k < frames; ++k) {
      for (std::size_t c = 0; c < n; ++c) s[c] += samples[k * n + c] * samples[k * n + c];
    }
    float total = 0;
    for (float& x : s) {
      x = std::sqrt(x);
      total += x;
    }
    if (previous_.size() == n) {
      if (total > 0) {
        current_.resize(n);
        for (std::size_t c = 0; c < n; ++c) current_[c] = s[c] / total;
      } else {
        current_ = previous_;
      }
    } else {
      current_.assign(n, 1.0f / static_cast<float>(n));
      if (total > 0) {
        for (std::size_t c = 0; c < n; ++c) current_[c] = s[c] / total;
      }
      previous_ = current_;
    }
    for (std::size_t k = 1; k <= frames; ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(frames);
      float mono = 0;
      for (std::size_t c = 0; c < n; ++c) {
        const float w = previous_[c] + (current_[c] - previous_[c]) * t;
        mono += w * samples[(k - 1) * n + c];
      }
      mixed_.push_back(mono);
    }
    previous_ = current_;
  } else if (mono_) {
    mixed_.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(frames));
  } else {
    for (std::size_t k = 0; k < frames; ++k) map_channels(samples.subspan(k * n, n), 2, mixed_);
  }
}

void CaptureConverter::limit() {
  const std::size_t k = mono_ ? 1 : 2;
  for (std::size_t at = 0; at + k <= mixed_.size(); at += k) {
    float peak = 0;
    for (std::size_t j = 0; j < k; ++j) {
      const float x = mixed_[at + j];
      if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    }
    reduction_ *= release_;
    float gain;
    if ((1 - reduction_) * peak > 1) {
      reduction_ = 1 - 1 / peak;
      gain = 1 / peak;
    } else {
      gain = 1 - reduction_;
    }
    if (gain < 1) {
      for (std::size_t j = 0; j < k; ++j) mixed_[at + j] *= gain;
    }
  }
}

void stretch_frame(std::vector<float>& frame, std::size_t k, double ratio, double& drift,
                   std::vector<float>& scratch) {
  const std::size_t u = frame.size() / k;
  drift += (1 - 1 / ratio) * static_cast<double>(u);
  const int w = drift >= 1 ? 1 : drift <= -1 ? -1 : 0;
  if (w == 0 || u < 50) return;
  // Forty-eight sample frames in the middle crossfade into their neighbours one further on (one
  // dropped: faster) or one back (one repeated: slower).
  const std::size_t g = (u - 48) / 2;
  scratch.clear();
  for (std::size_t h = 0; h < 48; ++h) {
    const float mix = static_cast<float>(h + 1) / 49.0f;
    const std::size_t a = g + h;
    const std::size_t b = w > 0 ? a + 1 : a - 1;
    for (std::size_t j = 0; j < k; ++j) {
      scratch.push_back(frame[a * k + j] * (1 - mix) + frame[b * k + j] * mix);
    }
  }
  if (w > 0) {
    frame.erase(frame.begin() + static_cast<std::ptrdiff_t>((g + 48) * k),
                frame.begin() + static_cast<std::ptrdiff_t>((g + 49) * k));
  } else {
    frame.insert(frame.begin() + static_cast<std::ptrdiff_t>((g + 47) * k), k, 0.0f);
  }
  std::copy(scratch.begin(), scratch.end(), frame.begin() + static_cast<std::ptrdiff_t>(g * k));
  drift -= w;
}

PlaybackConverter::PlaybackConverter(std::size_t internal_channels, std::size_t device_channels,
                                     std::uint32_t device_rate)
    : channels_(std::clamp<std::size_t>(internal_channels, 1, 2)),
      resampler_(channels_, kWireRate, std::max<std::uint32_t>(device_rate, 1)),
      device_channels_(std::max<std::size_t>(device_channels, 1)),
      device_rate_(std::max<std::uint32_t>(device_rate, 1)) {
  crossfade_.reserve(48 * channels_);
}

void PlaybackConverter::fill(std::span<float> out, std::uint64_t now_us, const PullFrame& pull) {
  const std::size_t k = channels_;
  const std::size_t d = device_channels_;
  const std::size_t device_frames = out.size() / d;
  const std::size_t wanted = device_frames * k;
  // What was played last time leaves the queue; its room stays for what comes.
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  while (queue_.size() < wanted) {
    const std::uint64_t backlog =
        static_cast<std::uint64_t>(queue_.size() / k) * 1'000'000 / device_rate_;
    auto frame = pull(now_us, backlog);
    frame_.clear();
    if (frame) {
      for (const std::int16_t s : *frame) frame_.push_back(from_frame_sample(s));
    } else {
      frame_.assign(k == 1 ? kMonoFrame : kStereoFrame, 0.0f);
    }
    stretch_frame(frame_, k, ratio_, drift_, crossfade_);
    resampled_.clear();
    resampler_.process(frame_, resampled_);
    queue_.insert(queue_.end(), resampled_.begin(), resampled_.end());
  }
  one_.assign(k, 0.0f);
  for (std::size_t f = 0; f < device_frames; ++f) {
    for (std::size_t j = 0; j < k; ++j) one_[j] = head_ < queue_.size() ? queue_[head_++] : 0.0f;
    mapped_.clear();
    map_channels(one_, d, mapped_);
    std::copy(mapped_.begin(), mapped_.end(), out.begin() + static_cast<std::ptrdiff_t>(f * d));
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(device_frames * d), out.end(), 0.0f);
}

}  // namespace kr_audio
