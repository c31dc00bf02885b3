#include "kr_audio/jitter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace kr_audio {

namespace {

constexpr std::uint64_t kLateGrow = 5'000;          // lateness that can grow the depth
constexpr std::uint64_t kMaxHold = 240'000'000;     // the longest quiet hold before a shrink
constexpr std::uint64_t kPostpone = 15'000'000;     // a refused shrink is looked at again after
constexpr std::uint64_t kOffsetWindow = 5'000'000;  // the least-offset windows
constexpr double kRateSpan = 0.0005;                // 500 parts per million
constexpr std::uint32_t kWarmTakes = 100;

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// A sender's stamp further than this from the time here, either way (over 146,000 years), comes
// from no clock: the frame is played, but it times nothing and anchors nothing.
constexpr std::uint64_t kAbsurdUs = std::uint64_t{1} << 62;

bool absurd_stamp(std::uint64_t sent_us, std::uint64_t now_us) {
  return (sent_us > now_us ? sent_us - now_us : now_us - sent_us) > kAbsurdUs;
}

// a − b − c, computed modulo 2^64: exact whenever the result fits, which it does for every stamp
// within kAbsurdUs of the time here.
std::int64_t offset_of(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return static_cast<std::int64_t>(a - b - c);
}

// The depth in frames that covers a frame `late` microseconds late.
std::uint64_t depth_for(std::uint64_t late) {
  return (late - 2'000 + kFrameUs - 1) / kFrameUs + 1;
}

struct Mode {
  std::uint64_t slack, max_depth, floor_game;
};

Mode mode_of(std::uint8_t playout_mode) {
  switch (playout_mode) {
    case 0:
      return {4, 8, 4};
    case 2:
      return {2, 4, 2};
    default:
      return {4, 8, 2};
  }
}

}  // namespace

void WindowedMax::record(std::uint64_t now_us, std::uint64_t value) {
  const std::uint64_t since = sat_sub(now_us, start);
  if (since >= window) {
    previous = since / window == 1 ? current : 0;
    start = now_us - now_us % window;
    current = 0;
  }
  current = std::max(current, value);
}

JitterBuffer::JitterBuffer(std::uint8_t playout_mode) {
  const Mode m = mode_of(playout_mode);
  slack_ = m.slack;
  max_depth_ = m.max_depth;
  floor_game_ = m.floor_game;
  floor_normal_ = std::max(m.slack, m.floor_game);
  depth_ = floor_normal_;
  prev_min_ = std::numeric_limits<std::int64_t>::max();
}

std::uint64_t JitterBuffer::floor() const {
  return game_ && !sticky_ ? floor_game_ : floor_normal_;
}

void JitterBuffer::reset_smoothing() {
  steady_ = false;
  pending_ = 0;
  warm_count_ = 0;
  warm_sum_ = 0;
  smoothed_ = 0;
}

std::optional<DepthChange> JitterBuffer::push(std::uint32_t seq, std::uint64_t sent_us,
                                              std::uint64_t now_us,
                                              std::span<const std::int16_t> samples) {
  // Only a newer frame is taken.
  std::int64_t d = 0;
  const bool timed = !absurd_stamp(sent_us, now_us);
  if (has_prev_) {
    d = static_cast<std::int32_t>(seq - prev_seq_);
    if (d <= 0) {
      ++stale_;
      return std::nullopt;
    }
    // A sender clock that jumped further than the frames in between re-anchors, and so does one
    // that jumped to a stamp no clock gives.
    const std::uint64_t gap = sat_sub(sent_us, prev_sent_us_);
    if (!timed || gap > static_cast<std::uint64_t>(d) * kFrameUs + 100'000) {
      anchored_ = false;
    } else if (d == 1) {
      intervals_.record(now_us, gap);
    }
  }
  // The frame's offset from its expected arrival, against the least of the recent windows.
  std::uint64_t late = 0;
  if (timed) {
    std::int64_t offset = 0;
    if (anchored_) {
      const std::uint32_t frames_since = seq - anchor_seq_;
      offset = offset_of(now_us, anchor_sent_us_, std::uint64_t{frames_since} * kFrameUs);
      if (sat_sub(now_us, min_window_start_) >= kOffsetWindow) {
        prev_min_ = cur_min_;
        min_window_start_ = now_us;
        cur_min_ = offset;
      } else {
        cur_min_ = std::min(cur_min_, offset);
      }
    } else {
      anchored_ = true;
      anchor_sent_us_ = sent_us;
      anchor_seq_ = seq;
      prev_min_ = std::numeric_limits<std::int64_t>::max();
      min_window_start_ = now_us;
      offset = cur_min_ = offset_of(now_us, sent_us, 0);
    }
    const std::int64_t least = std::min(prev_min_, cur_min_);
    if (offset > least)
      late = static_cast<std::uint64_t>(offset) - static_cast<std::uint64_t>(least);
  }
  late5_.record(now_us, late);
  late15_.record(now_us, late);
  late_max_ = std::max(late_max_, late);

  has_prev_ = true;
  prev_seq_ = seq;
  prev_sent_us_ = sent_us;
  ++frames_in_;
  frames_.push_back(Frame{std::vector<std::int16_t>(samples.begin(), samples.end()), now_us});

  const auto change = decide_depth(now_us, late);

  // Too far behind: drop the oldest down to the depth, and start the smoothing again.
  if (frames_.size() > depth_ + slack_) {
    const std::uint64_t drop = frames_.size() - depth_;
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(drop));
    dropped_ += drop;
    reset_smoothing();
  }
  return change;
}

std::optional<DepthChange> JitterBuffer::decide_depth(std::uint64_t now, std::uint64_t late) {
  const std::uint64_t f = depth_;
  const bool r = ran_dry_;
  const bool behind = ran_dry_ && dry_behind_;
  ran_dry_ = false;
  dry_behind_ = false;
  std::uint8_t kind = 0;
  if (!sticky_ && behind && late > kLateGrow) {
    sticky_ = true;
    kind = 1;
  }
  std::uint64_t k = f;
  bool allowed = false;  // growth without a dry run, while a shrink is still being played out
  if (r) {
    if (late > kLateGrow) k = std::max(depth_for(late), f + 1);
  } else if (late > kLateGrow) {
    k = std::max(depth_for(late), f + 1);
    allowed =
        static_cast<double>(late) > static_cast<double>(f * kFrameUs) - 8'000.0 && pending_ > 0;
  }
  k = std::min(std::max(k, floor()), max_depth_);
  if ((r || allowed) && k > f) {
    depth_ = k;
    last_change_ = now;
    grown_for_lateness_ = late > kLateGrow;
    if (allowed) pending_ -= static_cast<double>((k - f) * kFrameUs);
    if (shrink_pending_) hold_ = std::min(2 * hold_, kMaxHold);
    shrink_pending_ = false;
    return DepthChange{f, k, late, kind};
  }
  if (f > floor() && sat_sub(now, last_change_) >= hold_) {
    const std::uint64_t m = late15_.both();
    if (static_cast<double>(m) > static_cast<double>(f * kFrameUs) - 18'000.0) {
      last_change_ = sat_sub(now, sat_sub(hold_, kPostpone));
      return std::nullopt;
    }
    depth_ = f - 1;
    last_change_ = now;
    shrink_pending_ = true;
    grown_for_lateness_ = false;
    if (primed_) pending_ += static_cast<double>(kFrameUs);
    return DepthChange{f, f - 1, m, 3};
  }
  return std::nullopt;
}

std::optional<std::vector<std::int16_t>> JitterBuffer::take(std::uint64_t now_us,
                                                            std::uint64_t backlog_us) {
  if (!primed_) {
    if (frames_.size() < depth_) return std::nullopt;
    primed_ = true;
    // Playout starts at the depth. Frames that came before the output's first take (while it
    // opened) beyond the depth could not be played in time, and kept they would take the room
    // above the depth for the whole sound, so the next frames that come bunched would be cut.
    if (!started_ && frames_.size() > depth_) {
      const std::uint64_t drop = frames_.size() - depth_;
      frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(drop));
      dropped_ += drop;
    }
    started_ = true;
  }
  if (frames_.empty()) {
    dry_behind_ = depth_ < floor_normal_ || pending_ < 0;
    primed_ = false;
    ran_dry_ = true;
    ++dry_runs_;
    last_change_ = std::max(last_change_, now_us);
    reset_smoothing();
    return std::nullopt;
  }
  Frame frame = std::move(frames_.front());
  frames_.pop_front();
  const std::uint64_t wait = sat_sub(now_us, frame.received_us);
  waits_.record(now_us, wait);
  const std::uint64_t sum = wait + backlog_us;
  const double w =
      static_cast<double>(sum < wait ? std::numeric_limits<std::uint64_t>::max() : sum);
  if (pending_ != 0) {
    // Play out a little of the stretch still owed; the baseline moves with it.
    const double step = std::clamp(pending_, -5.0, 5.0);
    pending_ -= step;
    if (steady_) {
      baseline_ -= step;
      smoothed_ += (w - smoothed_) / 500;
    }
  } else if (steady_) {
    smoothed_ += (w - smoothed_) / 500;
    integral_ = std::clamp(integral_ + (smoothed_ - baseline_) / 10'000 * kRateSpan / 4'000,
                           -kRateSpan, kRateSpan);
  }
  if (!steady_) {
    warm_sum_ += w;
    if (++warm_count_ == kWarmTakes) {
      baseline_ = smoothed_ = warm_sum_ / kWarmTakes;
      steady_ = true;
    }
  }
  return std::move(frame.samples);
}

std::optional<DepthChange> JitterBuffer::set_game(bool on, std::uint64_t now_us) {
  if (!on && game_) last_change_ = std::max(last_change_, now_us);
  game_ = on;
  const std::uint64_t f = floor();
  if (f <= depth_) return std::nullopt;
  const std::uint64_t old = depth_;
  depth_ = f;
  shrink_pending_ = false;
  grown_for_lateness_ = false;
  if (primed_) pending_ -= static_cast<double>((f - old) * kFrameUs);
  return DepthChange{old, f, 0, 2};
}

double JitterBuffer::rate() const {
  const double drift = steady_ ? (smoothed_ - baseline_) / 10'000 * kRateSpan : 0;
  const double stretch = pending_ < 0 ? -kRateSpan : pending_ > 0 ? kRateSpan : 0;
  return 1 + std::clamp(drift + integral_, -kRateSpan, kRateSpan) + stretch;
}

std::string ms_text(std::uint64_t us) {
  const double ms = static_cast<double>(us) / 1000;
  if (us >= 9'950) return fmt::format("{:.0f}", ms);
  if (us >= 95) return fmt::format("{:.1f}", ms);
  return fmt::format("{:.2f}", ms);
}

std::string depth_change_text(const DepthChange& c) {
  switch (c.kind) {
    case 0:
      return fmt::format(
          "sound: a frame came {} ms late, more than the buffer covers: it is {} ms deep now, "
          "not {}, until the link has been steady for a while",
          ms_text(c.late_us), c.to * 10, c.from * 10);
    case 1:
      return fmt::format(
          "sound: it ran dry with the buffer {} ms deep, for a frame that came {} ms late: it is "
          "{} ms deep now, and no less for the rest of this sound",
          c.from * 10, ms_text(c.late_us), c.to * 10);
    case 2:
      return fmt::format(
          "sound: the link is no longer steady: the buffer goes back to {} ms from {}, playing a "
          "little slower until it is",
          c.to * 10, c.from * 10);
    default:
      return fmt::format(
          "sound: no gap for a while and no frame more than {} ms late: the buffer comes down to "
          "{} ms from {}, playing a little faster until it is",
          ms_text(c.late_us), c.to * 10, c.from * 10);
  }
}

}  // namespace kr_audio
