#include "kr_core/measure/histogram.hpp"

#include <algorithm>
#include <limits>

namespace kr_core::measure {

namespace {

constexpr std::uint32_t kBucketMax = std::numeric_limits<std::uint32_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

}  // namespace

void Window::add(std::uint64_t us) {
  const auto limited = static_cast<std::uint32_t>(std::min(us, kSampleLimit));
  std::uint32_t& bucket = buckets[bucket_of(limited)];
  if (bucket != kBucketMax) ++bucket;
  count = add_saturating(count, 1);
  sum = add_saturating(sum, limited);
  max = std::max(max, limited);
}

void Window::merge(const Window& other) {
  for (std::size_t i = 0; i < kBuckets; ++i) {
    const std::uint32_t b = other.buckets[i];
    buckets[i] = buckets[i] > kBucketMax - b ? kBucketMax : buckets[i] + b;
  }
  count = add_saturating(count, other.count);
  sum = add_saturating(sum, other.sum);
  max = std::max(max, other.max);
}

std::optional<std::uint32_t> Window::percentile(std::uint32_t per_mille) const {
  if (count == 0) return std::nullopt;
  const std::uint64_t p = std::min<std::uint32_t>(per_mille, 1000);
  // count × p / 1000 rounded up, without overflowing the product.
  std::uint64_t target = count / 1000 * p + ((count % 1000) * p + 999) / 1000;
  target = std::max<std::uint64_t>(target, 1);
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += buckets[i];
    if (seen >= target) return std::min(bucket_upper_bound(i), max);
  }
  // Saturated buckets hold fewer than the samples counted.
  return max;
}

Histogram::Histogram(std::uint64_t window_len_us)
    : window_len_(std::max<std::uint64_t>(window_len_us, 1)) {}

void Histogram::record(std::uint64_t now_us, std::uint64_t value_us) {
  const std::uint64_t elapsed = now_us > window_start_ ? now_us - window_start_ : 0;
  if (elapsed >= window_len_) {
    if (previous_.has_samples()) lifetime_.merge(previous_);
    previous_ = current_;
    current_ = Window{};
    if (elapsed / window_len_ > 1) {
      // The window that just ended is already older than the view.
      if (previous_.has_samples()) lifetime_.merge(previous_);
      previous_ = Window{};
    }
    window_start_ = now_us - now_us % window_len_;
  }
  current_.add(value_us);
}

Snapshot Histogram::snapshot(std::uint64_t now_us) const {
  const std::uint64_t elapsed = now_us > window_start_ ? now_us - window_start_ : 0;
  Snapshot view;
  if (elapsed < window_len_ && previous_.has_samples()) view.merge(previous_);
  if (elapsed / window_len_ < 2 && current_.has_samples()) view.merge(current_);
  return view;
}

Window Histogram::whole_life() const {
  Window all = lifetime_;
  if (previous_.has_samples()) all.merge(previous_);
  if (current_.has_samples()) all.merge(current_);
  return all;
}

}  // namespace kr_core::measure
