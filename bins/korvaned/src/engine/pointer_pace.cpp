#include "engine/pointer_pace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace korvaned::engine {

namespace {

constexpr std::array<std::string_view, 8> kReasonTexts = {
    "game mode is on",
    "the link to it is steady and neither computer is on battery",
    "the link to it is being measured",
    "round trips to it were uneven lately",
    "this computer runs on battery",
    "it runs on battery",
    "[game] adaptive = false keeps the pace fixed",
    "its korvane is of an older build",
};

constexpr std::uint64_t kAgeCap = std::numeric_limits<std::uint32_t>::max();

// 0: not measured; 1: steady; 2: not steady.
enum class Measured : std::uint8_t { None, Steady, Uneven };

Measured measure(const RouteStats& stats, const kr_core::id::SeatId& peer,
                 std::optional<PaceVerdict>& verdict, std::uint64_t now_ms, std::uint64_t now_us) {
  const auto snapshot = stats.round_trips.snapshot(now_us);
  std::uint64_t worst = snapshot.max;
  if (!stats.pending.empty()) {
    const std::uint64_t sent = stats.pending.front().sent_us;
    worst = std::max(worst, std::min(now_us > sent ? now_us - sent : 0, kAgeCap));
  }
  const bool enough = snapshot.count >= kVerdictSamples;
  const bool recent = verdict && verdict->peer == peer && now_ms >= verdict->at_ms &&
                      now_ms - verdict->at_ms <= kVerdictKeepMs;
  bool steady = false;
  if (recent && verdict->steady) {
    steady = worst < kStaysSteadyBelowUs;
  } else if (recent) {
    steady = enough && worst < kSteadyBelowUs;
  } else if (enough) {
    steady = worst < kSteadyBelowUs;
  } else {
    return Measured::None;
  }
  verdict = PaceVerdict{steady, peer, now_ms};
  return steady ? Measured::Steady : Measured::Uneven;
}

}  // namespace

std::string_view pace_reason_text(PaceReason reason) {
  return kReasonTexts[static_cast<std::size_t>(reason) % kReasonTexts.size()];
}

bool fast_pace(PaceReason reason) {
  return reason == PaceReason::Game || reason == PaceReason::Steady;
}

std::uint64_t pace_slot_us(PaceReason reason) {
  return fast_pace(reason) ? kPointerFastPaceUs : kPointerSlowPaceUs;
}

PaceReason choose_pace(const PaceInputs& in, std::optional<PaceVerdict>& verdict,
                       std::uint64_t now_ms, std::uint64_t now_us) {
  if (!in.target) return !in.game && !in.adaptive ? PaceReason::Fixed : PaceReason::OlderBuild;
  Measured measured = Measured::None;
  PeerPower power = PeerPower::Unheard;
  if (in.stats) {
    measured = measure(*in.stats, *in.target, verdict, now_ms, now_us);
    power = in.stats->peer_power;
  }
  if (!in.target_known) {
    if (in.game) return PaceReason::OlderBuild;
    return in.adaptive ? PaceReason::OlderBuild : PaceReason::Fixed;
  }
  if (in.game) return in.target_fast ? PaceReason::Game : PaceReason::OlderBuild;
  if (!in.adaptive) return PaceReason::Fixed;
  if (!in.target_fast) return PaceReason::OlderBuild;
  if (in.own_battery) return PaceReason::OwnBattery;
  switch (power) {
    case PeerPower::Unheard:
      return PaceReason::Measuring;
    case PeerPower::NotSaid:
      return PaceReason::OlderBuild;
    case PeerPower::Battery:
      return PaceReason::PeerBattery;
    case PeerPower::Mains:
      break;
  }
  switch (measured) {
    case Measured::None:
      return PaceReason::Measuring;
    case Measured::Steady:
      return PaceReason::Steady;
    case Measured::Uneven:
      break;
  }
  return PaceReason::Uneven;
}

std::optional<std::string> pace_change_line(PaceReason before, PaceReason after,
                                            std::string_view target) {
  if (before == after || fast_pace(before) == fast_pace(after)) return std::nullopt;
  return fmt::format("the pointer goes to {} up to {} times a second: {}", target,
                     fast_pace(after) ? 1000 : 250, pace_reason_text(after));
}

}  // namespace korvaned::engine
