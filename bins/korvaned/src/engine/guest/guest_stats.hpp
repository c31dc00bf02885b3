#pragma once
// The meter of another computer's pointer reports arriving here: how often they come and how
// long each waited between the link reading it and the engine handling it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/id.hpp"
#include "kr_core/measure/histogram.hpp"

namespace korvaned::engine::guest {

// Gaps between reports this long or longer are the pointer at rest, not pace.
inline constexpr std::uint64_t kRestGapUs = 100'000;

// The guest route a meter measures.
struct MeteredGuest {
  kr_core::id::SeatId seat;
  std::uint64_t epoch = 0;
  bool operator==(const MeteredGuest&) const = default;
};

// The two wait figures a ping answer carries, in µs; 0 means not measured.
struct WaitFigures {
  std::uint16_t median = 0;
  std::uint16_t p99 = 0;
  bool operator==(const WaitFigures&) const = default;
};

struct GuestStats {
  MeteredGuest guest;
  std::uint64_t started_us = 0;
  std::optional<std::uint64_t> last_at_us;  // absent until the first report
  std::uint64_t reports = 0;
  kr_core::measure::Histogram gaps;
  kr_core::measure::Histogram waits;

  // The meter for `guest`: the one there is, else a new one started at `now_us`.
  static GuestStats& start(std::optional<GuestStats>& meter, const MeteredGuest& guest,
                           std::uint64_t now_us);
  // One report handled at `now_us` that waited `wait_us` since the link read it.
  void record(std::uint64_t now_us, std::uint64_t wait_us);
  // The meter when it measures `current` and `asker` is that guest.
  static const GuestStats* for_asker(const std::optional<GuestStats>& meter,
                                     const std::optional<MeteredGuest>& current,
                                     const kr_core::id::SeatId& asker);
  // The median and 99th percentile of the waits at `now_us`; (0, 0) without a meter or sample.
  static WaitFigures wait_figures(const GuestStats* meter, std::uint64_t now_us);
};

// The line that sums up a guest's pointer to `name` at `now_us`; none when no report came.
std::optional<std::string> guest_summary(const GuestStats& stats, std::string_view name,
                                         std::uint64_t now_us);

}  // namespace korvaned::engine::guest
