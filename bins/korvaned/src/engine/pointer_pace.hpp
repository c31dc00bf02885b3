#pragma once
// How fast pointer datagrams go to the route's target, why, and whether the link to it is
// steady.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/route/pointer_route.hpp"
#include "kr_core/id.hpp"

namespace korvaned::engine {

// A verdict on a link is reused this long for the same computer.
inline constexpr std::uint64_t kVerdictKeepMs = 60'000;
// A verdict is formed from at least this many round trips.
inline constexpr std::uint64_t kVerdictSamples = 8;
// Worst round trips below these become steady and stay steady, in µs.
inline constexpr std::uint64_t kSteadyBelowUs = 3'001;
inline constexpr std::uint64_t kStaysSteadyBelowUs = 6'001;

enum class PaceReason : std::uint8_t {
  Game = 0,
  Steady = 1,
  Measuring = 2,
  Uneven = 3,
  OwnBattery = 4,
  PeerBattery = 5,
  Fixed = 6,
  OlderBuild = 7,
};

std::string_view pace_reason_text(PaceReason reason);

// Reasons Game and Steady send up to 1000 datagrams a second, the others 250.
bool fast_pace(PaceReason reason);
std::uint64_t pace_slot_us(PaceReason reason);

struct PaceVerdict {
  bool steady = false;
  kr_core::id::SeatId peer;
  std::uint64_t at_ms = 0;
};

// What the pace is chosen from.
struct PaceInputs {
  bool game = false;
  bool adaptive = true;
  // The route's target, when a pointer route stands, and whether it is in the seat table and
  // said it takes the fast pointer.
  std::optional<kr_core::id::SeatId> target;
  bool target_known = false;
  bool target_fast = false;
  bool own_battery = false;
  // The route's figures, when they belong to the target.
  const RouteStats* stats = nullptr;
};

// Chooses the pace reason at `now_ms`/`now_us`, updating `verdict` as the link measures.
PaceReason choose_pace(const PaceInputs& in, std::optional<PaceVerdict>& verdict,
                       std::uint64_t now_ms, std::uint64_t now_us);

// The line logged when the reason moves from `before` to `after`: only when the pace changes
// with it.
std::optional<std::string> pace_change_line(PaceReason before, PaceReason after,
                                            std::string_view target);

}  // namespace korvaned::engine
