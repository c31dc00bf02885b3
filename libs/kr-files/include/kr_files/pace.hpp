#pragma once

// The rate controller of a file-sending task: a token bucket that meters the pieces written to
// the files connection, and a delay-based controller that sets the bucket's rate from the
// connection's round-trip times. A pure core: the caller passes the time and the RTT.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kr_files::pace {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;
  using Duration = std::chrono::nanoseconds;

  static constexpr double kInitialRate = 4194304;
  static constexpr double kLowestRate = 262144;
  static constexpr double kHighestRate = 1073741824;
  static constexpr std::size_t kMinPiece = 1200;
  static constexpr std::size_t kMaxPiece = 16384;

  // The next piece's length: everything left when pacing is off, else about 1 ms of the rate.
  std::size_t piece_len(bool pacing, std::size_t left) const;
  // Updates the pacer for a piece of `len` bytes and returns how long to wait before writing it.
  // `rtt` zero means none measured yet.
  Duration admit(Instant now, Duration rtt, std::size_t len, bool pacing);

  double rate() const { return rate_; }
  double budget() const { return budget_; }
  bool limited() const { return limited_; }
  bool backing_off() const { return backing_off_; }
  std::optional<double> ceiling() const {
    return ceiling_until_ ? std::optional<double>(ceiling_) : std::nullopt;
  }
  std::optional<Instant> ceiling_until() const { return ceiling_until_; }
  std::optional<Instant> next_check() const { return next_check_; }
  std::optional<Duration> min_rtt() const;

 private:
  std::size_t nominal_piece() const;
  void evaluate(Instant now, Duration rtt);
  void apply(Instant now, Duration rtt, double rate);

  double rate_ = kInitialRate;
  double budget_ = 0;
  std::optional<Instant> last_;
  std::optional<Instant> window_start_;
  Duration window_min_{};
  std::optional<Duration> previous_min_;
  double ceiling_ = 0;
  std::optional<Instant> ceiling_until_;
  std::optional<Instant> next_check_;
  bool started_ = false;
  bool limited_ = false;
  bool backing_off_ = false;
};

}  // namespace kr_files::pace
