#include "engine/requests/latency.hpp"

#include <limits>

namespace korvaned::engine::requests {

namespace {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kP50 = 500;
constexpr std::uint32_t kP99 = 990;

std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  return b > kMax32 - a ? kMax32 : a + b;
}

}  // namespace

std::optional<kr_api::Spread> spread(const kr_core::measure::Snapshot& snapshot) {
  auto p50 = snapshot.percentile(kP50);
  auto p99 = snapshot.percentile(kP99);
  if (!p50 || !p99) return std::nullopt;
  return kr_api::Spread{*p50, *p99};
}

std::optional<std::uint32_t> per_second(const kr_core::measure::Snapshot& snapshot) {
  if (snapshot.count == 0) return std::nullopt;
  std::uint64_t mean = snapshot.sum / snapshot.count;
  if (mean > kMax32) mean = kMax32;
  if (mean == 0) return 0;
  return static_cast<std::uint32_t>((mean / 2 + 1'000'000) / mean);
}

std::optional<kr_api::Spread> fresh_there(const std::optional<ThereReport>& report,
                                          std::uint64_t now_us) {
  if (!report) return std::nullopt;
  // A report stamped after now is as fresh as can be.
  if (now_us > report->at_us && now_us - report->at_us > kThereFreshUs) return std::nullopt;
  return kr_api::Spread{report->p50_us, report->p99_us};
}

std::optional<kr_api::Pace> pace_of(std::uint8_t state) {
  if (state > static_cast<std::uint8_t>(kr_api::Pace::older_target)) return std::nullopt;
  return static_cast<kr_api::Pace>(state);
}

kr_api::PointerSent pointer_sent(const PointerFigures& figures, std::uint64_t now_us) {
  kr_api::PointerSent out;
  out.to = figures.to;
  out.gap = spread(figures.gaps);
  out.per_second = per_second(figures.gaps);
  out.wait = spread(figures.waits);
  out.round_trip = spread(figures.round_trips);
  out.there = fresh_there(figures.there, now_us);
  if (out.wait && out.round_trip) {
    std::uint32_t total = add_sat(out.wait->p50_us, out.round_trip->p50_us / 2);
    if (out.there) total = add_sat(total, out.there->p50_us);
    out.total_us = total;
  }
  out.every_us =
      figures.pace <= static_cast<std::uint8_t>(kr_api::Pace::steady) ? kEveryFastUs : kEverySlowUs;
  out.pace = pace_of(figures.pace);
  out.slower_there = figures.slower_there;
  return out;
}

kr_api::SoundDelay sound_delay(std::string from, const kr_audio::PlaybackStats& stats,
                               std::optional<std::uint32_t> link_us) {
  auto ms_of_frames = [](std::uint64_t frames) {
    return frames > kMax32 / 10 ? kMax32 : static_cast<std::uint32_t>(frames * 10);
  };
  kr_api::SoundDelay d;
  d.from = std::move(from);
  d.capture_us = stats.interval_p95_us;
  d.link_us = link_us;
  d.buffer_us = stats.wait_avg_us;
  d.buffer_max_us = stats.wait_max_us;
  d.depth_ms = ms_of_frames(stats.depth);
  d.wanted_ms = ms_of_frames(stats.floor);
  d.settling = stats.settling;
  d.late_us = stats.late_max_us;
  d.frames = stats.frames;
  d.dry = stats.dry;
  d.dropped = stats.dropped;
  d.output_us = stats.output_us;
  if (d.buffer_us) {
    std::uint32_t total = *d.buffer_us;
    for (const auto& part : {d.capture_us, d.link_us, d.output_us}) {
      if (part) total = add_sat(total, *part);
    }
    d.total_us = total;
  }
  return d;
}

}  // namespace korvaned::engine::requests
