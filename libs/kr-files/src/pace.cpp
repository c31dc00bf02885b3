#include "kr_files/pace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kr_files::pace {

namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 30s;
constexpr auto kCeilingHold = 10s;
constexpr auto kMinCheck = 20ms;
constexpr Pacer::Duration kDecreaseAbove{5000000};  // 5 ms
constexpr Pacer::Duration kIncreaseBelow{2500000};  // 2.5 ms

// rate × 0.001 as a whole number toward zero; negative or undefined as 0, too large as the max
std::size_t whole(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(v);
}

}  // namespace

std::size_t Pacer::nominal_piece() const {
  return std::clamp(whole(rate_ * 0.001), kMinPiece, kMaxPiece);
}

std::size_t Pacer::piece_len(bool pacing, std::size_t left) const {
  if (!pacing) return left;
  return std::min(nominal_piece(), left);
}

std::optional<Pacer::Duration> Pacer::min_rtt() const {
  if (!window_start_) return std::nullopt;
  return previous_min_ ? std::min(window_min_, *previous_min_) : window_min_;
}

void Pacer::apply(Instant now, Duration rtt, double rate) {
  limited_ = false;
  rate_ = std::clamp(rate, kLowestRate, kHighestRate);
  next_check_ = now + (rtt <= kMinCheck ? Duration(kMinCheck) : rtt);
}

void Pacer::evaluate(Instant now, Duration rtt) {
  const Duration min = *min_rtt();
  const Duration delay = rtt > min ? rtt - min : Duration::zero();
  if (delay > kDecreaseAbove) {
    if (!backing_off_) {
      if (ceiling_until_ && *ceiling_until_ > now) {
        ceiling_ = std::max(rate_, 0.9 * ceiling_);
      } else {
        ceiling_ = rate_;
        ceiling_until_ = now + kCeilingHold;
      }
    }
    backing_off_ = true;
    apply(now, rtt, rate_ * 0.66);
    return;
  }
  if (delay >= kIncreaseBelow) return;  // 2.5 to 5 ms: hold, and look again next piece
  backing_off_ = false;
  if (!limited_) return;
  if (ceiling_until_ && rate_ >= 0.8 * ceiling_) {
    if (now < *ceiling_until_) return;
    if (rate_ >= ceiling_) ceiling_until_.reset();
  }
  apply(now, rtt, rate_ * 1.06 + 65536);
}

Pacer::Duration Pacer::admit(Instant now, Duration rtt, std::size_t len, bool pacing) {
  if (rtt > Duration::zero()) {
    if (!window_start_) {
      previous_min_.reset();
      window_min_ = rtt;
      window_start_ = now;
    } else if (now - *window_start_ >= kWindow) {
      previous_min_ = window_min_;
      window_start_ = now;
      window_min_ = rtt;
    } else {
      window_min_ = std::min(window_min_, rtt);
    }
    if (started_ && (!next_check_ || *next_check_ <= now)) evaluate(now, rtt);
  }

  double elapsed = 0;
  if (last_ && *last_ <= now) elapsed = std::chrono::duration<double>(now - *last_).count();
  last_ = now;
  if (!pacing) {
    started_ = false;
    budget_ = 0;
    return Duration::zero();
  }
  if (!started_) {
    next_check_.reset();
    ceiling_until_.reset();
    rate_ = kInitialRate;
    started_ = true;
    limited_ = false;
    backing_off_ = true;
    budget_ = 0;
  }
  const double cap = std::max(rate_ * 0.005, static_cast<double>(nominal_piece()));
  budget_ = std::min(budget_ + elapsed * rate_, cap) - static_cast<double>(len);
  if (budget_ >= 0) return Duration::zero();
  limited_ = true;
  return Duration(static_cast<std::int64_t>(std::llround(-budget_ / rate_ * 1e9)));
}

}  // namespace kr_files::pace
