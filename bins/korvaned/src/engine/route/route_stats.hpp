#pragma once
// The figures of one route's pointer datagrams and pings, and the line that sums them up.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "engine/requests/latency.hpp"
#include "kr_core/measure/histogram.hpp"
#include "kr_core/ms_text.hpp"

namespace korvaned::engine {

// The pings whose answers are awaited: the newest this many are kept.
inline constexpr std::size_t kPingRing = 8;

// What a ping answer says of the other computer's power.
enum class PeerPower : std::uint8_t { Unheard = 0, NotSaid = 1, Mains = 2, Battery = 3 };

struct PendingPing {
  std::uint32_t seq = 0;
  std::uint64_t sent_us = 0;
};

// The figures of one route, from its start to its end: how often pointer datagrams left, how
// long motion waited for them, how long pings took to come back and what the other computer
// said of its own delay and power.
struct RouteStats {
  std::uint64_t started_us = 0;
  kr_core::measure::Histogram waits;
  kr_core::measure::Histogram intervals;
  kr_core::measure::Histogram round_trips;
  std::uint64_t datagrams = 0;
  std::optional<std::uint64_t> last_send_us;
  std::uint64_t last_read_us = 0;
  std::uint64_t pace_us = 0;
  std::deque<PendingPing> pending;
  std::optional<requests::ThereReport> peer_delay;
  PeerPower peer_power = PeerPower::Unheard;

  // Notes a ping sent at `now_us`, dropping the oldest beyond the ring's size.
  void note_ping(std::uint32_t seq, std::uint64_t now_us);
  // An answer to ping `seq`: its round trip, and what the other computer said in it
  // (`wait_p50`/`wait_p99` of 0: nothing measured there; no `on_battery`: not said).
  void answer(std::uint32_t seq, std::uint64_t now_us, std::uint16_t wait_p50,
              std::uint16_t wait_p99, std::optional<bool> on_battery);
};

using kr_core::ms_text;

// The median, 99th percentile and longest of a snapshot as one phrase; "not measured" when
// it holds no sample.
std::string percentile_text(const kr_core::measure::Snapshot& snapshot);

// Whole seconds from `since_us` to `now_us`; 0 when now is not later.
std::uint64_t whole_seconds(std::uint64_t since_us, std::uint64_t now_us);

// ", {} a second" with the rate of a snapshot of intervals; empty when it holds no sample.
std::string rate_text(const kr_core::measure::Snapshot& intervals);

// The line that sums up a route to `name` at `now_us`; none when no datagram left.
std::optional<std::string> route_summary(const RouteStats& stats, std::string_view name,
                                         std::uint64_t now_us);

}  // namespace korvaned::engine
