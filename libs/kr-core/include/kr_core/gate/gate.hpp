#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "kr_core/gate/command.hpp"
#include "kr_core/gate/event.hpp"
#include "kr_core/gate/phase.hpp"
#include "kr_core/id.hpp"

namespace kr_core::gate {

// The write of the shared monitor under way.
enum class WriteState : std::uint8_t {
  Asked = 0,        // this computer's monitor writer was asked
  AskedOfSeat = 1,  // the route's seat was asked with PanelWrite
  Done = 2,
};

struct MonitorWrite {
  WriteState state = WriteState::Done;
  std::uint32_t write_id = 0;
  std::uint32_t next_write_id = 0;
  bool operator==(const MonitorWrite&) const = default;
};

// The keyboard and mouse choices of the last move.
struct MoveKeys {
  bool keyboard = false;
  bool mouse = false;
  bool operator==(const MoveKeys&) const = default;
};

// The move gate: decides every step of a move and of a route on the computer whose keyboard
// moves away. Pure: each step takes one event and the time, changes the record and appends the
// commands its caller carries out in order; it never touches the link, input or monitor.
// Times are milliseconds since the engine started.
struct Gate {
  GatePhase phase;
  std::uint64_t epoch = 0;
  std::uint64_t next_epoch = 0;
  // Seats whose link is up.
  std::set<id::SeatId> connected;
  // Seats that announced `input.locked.v1`; the engine keeps this set.
  std::set<id::SeatId> locked_capable;
  // When the current route began to hold input.
  std::optional<std::uint64_t> route_since;
  // Set at home when keys may still be held: the guard is released 400 ms after
  // `guard_release`, or at the latest 30,000 ms after `guard_hold`.
  std::optional<std::uint64_t> guard_release;
  std::optional<std::uint64_t> guard_hold;
  // Since when the route's seat has taken no key.
  std::optional<std::uint64_t> quiet_since;
  std::uint64_t last_answer = 0;
  MoveKeys move_keys;
  LockKeys lock_keys;
  // Whether the pointer motion is already shaped by this computer's pointer speed; the engine
  // sets it with the keys check, and the gate passes it on to capture.
  bool pointer_accelerated = false;
  MonitorWrite monitor_write;
  // The shared monitor was switched away from this computer; switching it back was handled.
  bool picture_away = false;
  bool picture_back = false;
  std::uint64_t last_event_ms = 0;

  // Handles one event at `now`; appends the commands it calls for. Never fails or blocks.
  void step(const GateEvent& event, std::uint64_t now, std::vector<GateCommand>& commands);

  // The earliest time at which the gate wants a Tick, or none.
  std::optional<std::uint64_t> deadline() const;
};

}  // namespace kr_core::gate
