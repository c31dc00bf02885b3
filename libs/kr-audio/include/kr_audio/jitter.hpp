#pragma once
// The queue between sound frames arriving from another computer and the playback that takes one
// every 10 ms: how deep it should be, in whole frames, and the playout rate that lets it fill or
// drain smoothly instead of by gaps and skips. Times are microseconds since the sink's start.
// Not locked: its owner holds one lock around every call.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kr_core/measure/histogram.hpp"

namespace kr_audio {

inline constexpr std::uint64_t kFrameUs = 10'000;

// The largest value recorded in the current aligned window of `window` microseconds, and in the
// one before it when that ended right as the current began.
struct WindowedMax {
  std::uint64_t window;
  std::uint64_t current = 0;
  std::uint64_t previous = 0;
  std::uint64_t start = 0;

  void record(std::uint64_t now_us, std::uint64_t value);
  std::uint64_t both() const { return current > previous ? current : previous; }
};

// A change of the buffer's depth, in frames, and why: 0 a late frame grew it, 1 it ran dry behind
// a late frame and now keeps the normal floor, 2 game use ended, 3 a quiet time brought it down.
struct DepthChange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t late_us = 0;
  std::uint8_t kind = 0;
  bool operator==(const DepthChange&) const = default;
};

class JitterBuffer {
 public:
  // Playout mode 0: adaptive off; 1: adaptive (the default); 2: game mode.
  explicit JitterBuffer(std::uint8_t playout_mode);

  // One arriving frame; frames not newer than the last accepted one are counted and dropped.
  std::optional<DepthChange> push(std::uint32_t seq, std::uint64_t sent_us, std::uint64_t now_us,
                                  std::span<const std::int16_t> samples);
  // The next frame to play, or none (play silence). `backlog_us` is the sound already waiting
  // after the buffer in the playback path.
  std::optional<std::vector<std::int16_t>> take(std::uint64_t now_us, std::uint64_t backlog_us);
  // Game use on or off; turning it off may raise the depth at once, turning it on never lowers it.
  std::optional<DepthChange> set_game(bool on, std::uint64_t now_us);

  // The playout rate: above 1 plays faster than real time and drains the queue.
  double rate() const;

  std::uint64_t depth() const { return depth_; }
  std::uint64_t floor() const;  // the floor in force
  std::uint64_t queued() const { return frames_.size(); }
  bool primed() const { return primed_; }
  bool sticky() const { return sticky_; }
  std::uint64_t floor_normal() const { return floor_normal_; }
  // The last growth came with a frame more than 5 ms late.
  bool grown_for_lateness() const { return grown_for_lateness_; }
  double pending_us() const { return pending_; }
  std::uint64_t hold_us() const { return hold_; }
  std::uint64_t frames_in() const { return frames_in_; }
  std::uint64_t stale() const { return stale_; }
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t dry_runs() const { return dry_runs_; }
  std::uint64_t late_max_us() const { return late_max_; }
  // The largest lateness of the last two 5 s windows.
  std::uint64_t late_recent_us() const { return late5_.both(); }
  std::uint64_t late_window_start_us() const { return late5_.start; }
  // Time from a frame's arrival to its take, and the sender's time between consecutive frames.
  const kr_core::measure::Histogram& waits() const { return waits_; }
  const kr_core::measure::Histogram& intervals() const { return intervals_; }

 private:
  struct Frame {
    std::vector<std::int16_t> samples;
    std::uint64_t received_us = 0;
  };
  void reset_smoothing();
  std::optional<DepthChange> decide_depth(std::uint64_t now, std::uint64_t late);

  // Last frame and the clock anchor.
  bool has_prev_ = false;
  std::uint32_t prev_seq_ = 0;
  std::uint64_t prev_sent_us_ = 0;
  bool anchored_ = false;
  std::uint64_t anchor_sent_us_ = 0;
  std::uint32_t anchor_seq_ = 0;
  std::int64_t cur_min_ = 0;
  std::int64_t prev_min_ = 0;
  std::uint64_t min_window_start_ = 0;
  // Take side.
  bool steady_ = false;
  double baseline_ = 0;
  double warm_sum_ = 0;
  std::uint32_t warm_count_ = 0;
  double smoothed_ = 0;
  double integral_ = 0;
  double pending_ = 0;
  // Queue and depth.
  std::deque<Frame> frames_;
  std::uint64_t floor_normal_;
  std::uint64_t floor_game_;
  std::uint64_t max_depth_;
  std::uint64_t slack_;
  std::uint64_t depth_;
  // Counters.
  std::uint64_t frames_in_ = 0;
  std::uint64_t stale_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t dry_runs_ = 0;
  // Holds and lateness.
  std::uint64_t last_change_ = 0;
  std::uint64_t hold_ = 30'000'000;
  WindowedMax late15_{15'000'000};
  WindowedMax late5_{5'000'000};
  std::uint64_t late_max_ = 0;
  kr_core::measure::Histogram waits_{5'000'000};
  kr_core::measure::Histogram intervals_{5'000'000};
  // Flags.
  bool primed_ = false;
  bool started_ = false;  // the output has taken its first frame
  bool ran_dry_ = false;
  bool dry_behind_ = false;
  bool shrink_pending_ = false;
  bool grown_for_lateness_ = false;
  bool game_ = false;
  bool sticky_ = false;
};

// A millisecond figure from microseconds: no decimals from 9,950 us, one from 95, else two.
std::string ms_text(std::uint64_t us);

// The INFO line the sink writes for a depth change.
std::string depth_change_text(const DepthChange& change);

}  // namespace kr_audio
