#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kr_core::measure {

inline constexpr std::size_t kBuckets = 320;
// Samples count at most this much in `sum` and `max`.
inline constexpr std::uint64_t kSampleLimit = 4'294'967'295;
// Samples above this all fall into the last bucket.
inline constexpr std::uint64_t kBucketedLimit = 67'108'863;
// Samples below this fall into buckets 16 microseconds wide; above, each power of two is split
// into 16 buckets.
inline constexpr std::uint64_t kLinearLimit = 1024;
inline constexpr std::uint64_t kDefaultWindowUs = 5'000'000;

// The bucket of a sample in microseconds.
constexpr std::size_t bucket_of(std::uint64_t us) {
  const std::uint64_t b = us < kBucketedLimit ? us : kBucketedLimit;
  if (b < kLinearLimit) return static_cast<std::size_t>(b / 16);
  const auto m = static_cast<std::size_t>(std::bit_width(b) - 1);  // 10 to 25
  const auto s = static_cast<std::size_t>((b >> (m - 4)) & 15);
  return 64 + 16 * (m - 10) + s;
}

// The largest sample that falls into bucket i (the last bucket also takes everything above).
constexpr std::uint32_t bucket_upper_bound(std::size_t i) {
  if (i < 64) return static_cast<std::uint32_t>(16 * i + 15);
  return static_cast<std::uint32_t>(((i % 16) + 17) * (std::uint64_t{1} << (i / 16 + 2)) - 1);
}

// One window of samples: bucket counters that saturate, and totals.
struct Window {
  std::array<std::uint32_t, kBuckets> buckets{};
  std::uint64_t count = 0;
  std::uint64_t sum = 0;  // each sample counted at most kSampleLimit
  std::uint32_t max = 0;  // likewise

  bool has_samples() const { return count != 0; }

  void add(std::uint64_t us);
  // Adds every sample of `other` to this window.
  void merge(const Window& other);

  // The median in microseconds: an upper estimate, never above `max`; none when empty.
  std::optional<std::uint32_t> median() const { return percentile(500); }
  // The same for any percentile, given in thousandths (990 is the 99th percentile; values
  // above 1000 count as 1000).
  std::optional<std::uint32_t> percentile(std::uint32_t per_mille) const;

  bool operator==(const Window&) const = default;
};

// What `Histogram::snapshot` gives.
using Snapshot = Window;

// Durations in microseconds over a sliding view of the last one to two window lengths, plus a
// lifetime total. Time only moves when a sample is recorded.
class Histogram {
 public:
  // `window_len_us` of 0 counts as 1.
  explicit Histogram(std::uint64_t window_len_us = kDefaultWindowUs);

  // Adds one sample at `now_us`, first rotating the windows when their time is up.
  void record(std::uint64_t now_us, std::uint64_t value_us);

  // The samples of the last one to two window lengths as seen at `now_us`.
  Snapshot snapshot(std::uint64_t now_us) const;

  // Every sample ever recorded, whatever the time.
  Window whole_life() const;

  const Window& current() const { return current_; }
  const Window& previous() const { return previous_; }
  const Window& lifetime() const { return lifetime_; }
  std::uint64_t window_start() const { return window_start_; }
  std::uint64_t window_len() const { return window_len_; }

 private:
  Window current_;
  Window previous_;
  Window lifetime_;
  std::uint64_t window_start_ = 0;
  std::uint64_t window_len_;
};

}  // namespace kr_core::measure
