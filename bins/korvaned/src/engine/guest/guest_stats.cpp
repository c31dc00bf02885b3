#include "engine/guest/guest_stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "engine/route/route_stats.hpp"

namespace korvaned::engine::guest {

namespace {

constexpr std::uint64_t kMaxFigure = std::numeric_limits<std::uint16_t>::max();

// 0 stays for "not measured", so a measured 0 is sent as 1.
std::uint16_t figure(std::optional<std::uint32_t> us) {
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(us.value_or(0), 1, kMaxFigure));
}

}  // namespace

GuestStats& GuestStats::start(std::optional<GuestStats>& meter, const MeteredGuest& guest,
                              std::uint64_t now_us) {
  if (!meter) {
    meter.emplace();
    meter->guest = guest;
    meter->started_us = now_us;
  }
  return *meter;
}

void GuestStats::record(std::uint64_t now_us, std::uint64_t wait_us) {
  if (last_at_us) {
    const std::uint64_t gap = now_us > *last_at_us ? now_us - *last_at_us : 0;
    if (gap < kRestGapUs) gaps.record(now_us, gap);
  }
  waits.record(now_us, wait_us);
  last_at_us = now_us;
  ++reports;
}

const GuestStats* GuestStats::for_asker(const std::optional<GuestStats>& meter,
                                        const std::optional<MeteredGuest>& current,
                                        const kr_core::id::SeatId& asker) {
  if (!meter || !current || meter->guest != *current || current->seat != asker) return nullptr;
  return &*meter;
}

WaitFigures GuestStats::wait_figures(const GuestStats* meter, std::uint64_t now_us) {
  if (!meter) return {};
  const auto snapshot = meter->waits.snapshot(now_us);
  if (snapshot.count == 0) return {};
  return {figure(snapshot.median()), figure(snapshot.percentile(990))};
}

std::optional<std::string> guest_summary(const GuestStats& stats, std::string_view name,
                                         std::uint64_t now_us) {
  if (stats.reports == 0) return std::nullopt;
  const auto gaps = stats.gaps.whole_life();
  const std::uint64_t seconds = whole_seconds(stats.started_us, now_us);
  std::string text = fmt::format(
      "{}'s pointer came in {} reports over {} s; while its mouse moved, one arrived "
      "every {}",
      name, stats.reports, seconds, percentile_text(gaps));
  text += rate_text(gaps);
  text += fmt::format("; each was injected {} after this computer's link read it",
                      percentile_text(stats.waits.whole_life()));
  return text;
}

}  // namespace korvaned::engine::guest
