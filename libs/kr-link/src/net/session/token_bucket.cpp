#include "net/session/token_bucket.hpp"

#include <algorithm>
#include <cmath>

namespace kr_link::net::session {

void TokenBucket::refill(Instant now) {
  double elapsed = 0;
  if (now > last) elapsed = std::chrono::duration<double>(now - last).count();
  last = std::max(last, now);
  tokens = std::min(tokens + elapsed * rate, capacity);
}

std::chrono::nanoseconds TokenBucket::take(Instant now) {
  refill(now);
  tokens -= 1;
  if (tokens >= 0 || rate <= 0) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(-tokens / rate * 1e9)));
}

bool TokenBucket::try_take(Instant now) {
  refill(now);
  if (tokens < 1) return false;
  tokens -= 1;
  return true;
}

}  // namespace kr_link::net::session
