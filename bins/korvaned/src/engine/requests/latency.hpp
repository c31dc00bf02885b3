#pragma once
// The latency figures of the status report, from snapshots of latency histograms.

#include <cstdint>
#include <optional>
#include <string>

#include "kr_api/status.hpp"
#include "kr_audio/sink.hpp"
#include "kr_core/measure/histogram.hpp"

namespace korvaned::engine::requests {

// A target's report of how long pointer reports wait there counts while at most this old.
inline constexpr std::uint64_t kThereFreshUs = 2'000'000;
// How often the pointer is sent: in game and steady pace, and otherwise.
inline constexpr std::uint32_t kEveryFastUs = 1'000;
inline constexpr std::uint32_t kEverySlowUs = 4'000;

// The p50 and p99 of a snapshot; none when it holds no sample.
std::optional<kr_api::Spread> spread(const kr_core::measure::Snapshot& snapshot);

// Reports a second from the mean interval of a snapshot; none when it holds no sample.
std::optional<std::uint32_t> per_second(const kr_core::measure::Snapshot& snapshot);

// The target's last report of the wait there, in microseconds, and when it arrived.
struct ThereReport {
  std::uint16_t p50_us = 0;
  std::uint16_t p99_us = 0;
  std::uint64_t at_us = 0;
};

// The report as a spread while it is fresh at `now_us`.
std::optional<kr_api::Spread> fresh_there(const std::optional<ThereReport>& report,
                                          std::uint64_t now_us);

// The pace state byte as its word; none past the last.
std::optional<kr_api::Pace> pace_of(std::uint8_t state);

// What the pointer figures of a route are built from.
struct PointerFigures {
  std::string to;
  kr_core::measure::Snapshot gaps;
  kr_core::measure::Snapshot waits;
  kr_core::measure::Snapshot round_trips;
  std::optional<ThereReport> there;
  std::uint8_t pace = 0;
  bool slower_there = false;
};

// The pointer this computer sends, as the status shows it at `now_us`.
kr_api::PointerSent pointer_sent(const PointerFigures& figures, std::uint64_t now_us);

// The delay of the sound from `from` played here: the playback's figures, with `link_us` the
// time on the way when it is known; the whole delay only when the buffer's is known.
kr_api::SoundDelay sound_delay(std::string from, const kr_audio::PlaybackStats& stats,
                               std::optional<std::uint32_t> link_us);

}  // namespace korvaned::engine::requests
