#include "kr_link/discovery/legacy_limit.hpp"

#include <algorithm>
#include <iterator>

namespace kr_link::discovery {

void LegacyLimit::refill(Bucket& b, std::uint64_t now_ms, std::uint64_t burst, std::uint64_t rate) {
  if (now_ms > b.last_ms) {
    // rate answers a second are rate thousandths of an answer a millisecond.
    std::uint64_t add = (now_ms - b.last_ms) * rate;
    b.milli_tokens = std::min(burst * 1000, b.milli_tokens + add);
    b.last_ms = now_ms;
  }
}

void LegacyLimit::forget_full(std::uint64_t now_ms) {
  // A source whose bucket has filled up again is indistinguishable from a new one.
  for (auto it = per_source_.begin(); it != per_source_.end();) {
    refill(it->second, now_ms, kLegacyBurstPerSource, kLegacyAnswersPerSecondPerSource);
    bool full = it->second.milli_tokens >= kLegacyBurstPerSource * 1000;
    it = full ? per_source_.erase(it) : std::next(it);
  }
}

bool LegacyLimit::allow(std::uint64_t now_ms, const asio::ip::address& source) {
  refill(overall_, now_ms, kLegacyBurstOverall, kLegacyAnswersPerSecondOverall);
  auto it = per_source_.find(source);
  if (it == per_source_.end()) {
    if (per_source_.size() >= kMaxLegacySources) forget_full(now_ms);
    if (per_source_.size() >= kMaxLegacySources) return false;
    it = per_source_.emplace(source, Bucket{kLegacyBurstPerSource * 1000, now_ms}).first;
  } else {
    refill(it->second, now_ms, kLegacyBurstPerSource, kLegacyAnswersPerSecondPerSource);
  }
  if (it->second.milli_tokens < 1000 || overall_.milli_tokens < 1000) return false;
  it->second.milli_tokens -= 1000;
  overall_.milli_tokens -= 1000;
  return true;
}

}  // namespace kr_link::discovery
