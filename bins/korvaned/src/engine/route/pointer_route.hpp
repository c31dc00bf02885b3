#pragma once

#include <cstdint>
#include <optional>

#include "engine/ports/capture.hpp"
#include "engine/route/key_mapping.hpp"
#include "engine/route/route_stats.hpp"
#include "kr_core/id.hpp"
#include "kr_core/measure/histogram.hpp"
#include "kr_link/link_items.hpp"

namespace korvaned::engine {

// Pointer datagrams leave at most once per slot: the slow slot, and the fast one a steady link
// or game mode earns.
inline constexpr std::uint64_t kPointerSlowPaceUs = 4000;
inline constexpr std::uint64_t kPointerFastPaceUs = 1000;
// Intervals longer than this between two datagrams are quiet spells, not pace.
inline constexpr std::uint64_t kLongestIntervalUs = 99'999;

// What one pointer datagram carries of the cell.
struct PointerValues {
  std::uint32_t count = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t wheel_v = 0;
  std::int32_t wheel_h = 0;
  std::uint8_t mode = 0;
  std::uint8_t mode_count = 0;
  bool operator==(const PointerValues&) const = default;
};

// The route this computer's input follows, from the gate word's Begin to the end of capture:
// where keys and pointer datagrams go and what each carries.
struct PointerRoute {
  kr_core::id::SeatId target;
  // The gate word's generation the captured input must carry.
  std::uint64_t generation = 0;
  // The gate's epoch, sent with every key and datagram.
  std::uint32_t epoch = 0;
  // Whether the pointer totals carry this computer's acceleration.
  bool accelerated = false;
  KeyMapping keys;
  std::uint32_t key_seq = 0;
  // A datagram went out since the last ping.
  bool sent_since_ping = false;
  std::optional<PointerValues> last_sent;
  std::uint64_t next_us = 0;
  std::uint64_t last_sent_ms = 0;
  RouteStats stats;
};

// What sending pointer state needs of the engine.
class PointerOutlet {
 public:
  virtual ~PointerOutlet() = default;
  virtual void send_pointer(const kr_core::id::SeatId& to, const kr_link::PointerDatagram& d) = 0;
  // One wake-up of the engine at `at_us`.
  virtual void arm_pace(std::uint64_t at_us) = 0;
  virtual std::uint64_t pointer_now_us() = 0;
};

// Sends the cell's state to the route's target when it changed and the pace allows; otherwise
// asks to be woken when it may or when the cell changes.
void send_pointer_state(PointerRoute& route, PointerCell& cell, std::uint64_t pace_us,
                        std::uint64_t now_ms, PointerOutlet& out);

// After a ping to `pinged`: sends the last state once more when a datagram went out since the
// previous ping, so a lost last datagram is replaced. True when it sent.
bool repeat_pointer_state(PointerRoute& route, const kr_core::id::SeatId& pinged,
                          PointerOutlet& out);

}  // namespace korvaned::engine
