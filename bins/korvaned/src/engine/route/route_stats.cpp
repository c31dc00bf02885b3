#include "engine/route/route_stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace korvaned::engine {

namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

std::uint64_t add32(std::uint64_t a, std::uint64_t b) {
  return std::min(a + b, kMax32);
}

}  // namespace

void RouteStats::note_ping(std::uint32_t seq, std::uint64_t now_us) {
  pending.push_back({seq, now_us});
  while (pending.size() > kPingRing) pending.pop_front();
}

void RouteStats::answer(std::uint32_t seq, std::uint64_t now_us, std::uint16_t wait_p50,
                        std::uint16_t wait_p99, std::optional<bool> on_battery) {
  if (!on_battery) {
    peer_power = PeerPower::NotSaid;
  } else {
    peer_power = *on_battery ? PeerPower::Battery : PeerPower::Mains;
  }
  auto it = std::find_if(pending.begin(), pending.end(),
                         [&](const PendingPing& p) { return p.seq == seq; });
  if (it != pending.end()) {
    round_trips.record(now_us, now_us > it->sent_us ? now_us - it->sent_us : 0);
    // An answer also stands for every older ping.
    pending.erase(pending.begin(), std::next(it));
  }
  if (wait_p50 != 0 || wait_p99 != 0)
    peer_delay = requests::ThereReport{wait_p50, wait_p99, now_us};
}

std::string percentile_text(const kr_core::measure::Snapshot& snapshot) {
  if (snapshot.count == 0) return "not measured";
  return fmt::format("{} ms (99 in 100 within {} ms, the longest {} ms)",
                     ms_text(snapshot.median().value_or(0)),
                     ms_text(snapshot.percentile(990).value_or(0)), ms_text(snapshot.max));
}

std::uint64_t whole_seconds(std::uint64_t since_us, std::uint64_t now_us) {
  return now_us > since_us ? (now_us - since_us) / 1'000'000 : 0;
}

std::string rate_text(const kr_core::measure::Snapshot& intervals) {
  auto rate = requests::per_second(intervals);
  return rate ? fmt::format(", {} a second", *rate) : std::string();
}

std::optional<std::string> route_summary(const RouteStats& stats, std::string_view name,
                                         std::uint64_t now_us) {
  if (stats.datagrams == 0) return std::nullopt;
  const auto intervals = stats.intervals.whole_life();
  const auto waits = stats.waits.whole_life();
  const auto round_trips = stats.round_trips.whole_life();
  const std::uint64_t seconds = whole_seconds(stats.started_us, now_us);
  std::string text = fmt::format(
      "the pointer went to {} in {} reports over {} s, at most one every {} ms; while the mouse "
      "moved, one left every {}",
      name, stats.datagrams, seconds, ms_text(stats.pace_us), percentile_text(intervals));
  text += rate_text(intervals);
  text += fmt::format("; motion waited {} here before its report left; a round trip took {}",
                      percentile_text(waits), percentile_text(round_trips));
  if (stats.peer_delay) {
    text += fmt::format(
        "; {} last said it injects a report {} ms after its link read it (99 in 100 within {} "
        "ms)",
        name, ms_text(stats.peer_delay->p50_us), ms_text(stats.peer_delay->p99_us));
  } else {
    text += fmt::format("; {} did not say how long reports wait there", name);
  }
  if (waits.count != 0 && round_trips.count != 0) {
    std::uint64_t estimate =
        add32(waits.median().value_or(0), round_trips.median().value_or(0) / 2);
    if (stats.peer_delay) estimate = add32(estimate, stats.peer_delay->p50_us);
    text += fmt::format(": about {} ms from this computer's capture to {}'s OS", ms_text(estimate),
                        name);
  }
  return text;
}

}  // namespace korvaned::engine
