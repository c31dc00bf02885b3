#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "kr_core/gate/event.hpp"
#include "kr_core/gate/move_failed.hpp"
#include "kr_core/gate/route_ended.hpp"
#include "kr_core/id.hpp"

namespace kr_core::gate {

// Abort reasons the gate sends.
inline constexpr std::uint8_t kAbortCalledOff = 1;
inline constexpr std::uint8_t kAbortFailed = 2;
inline constexpr std::uint8_t kAbortPanic = 3;

// The control messages the gate asks to send, with what the gate knows of them; the engine
// completes Prepare (layout, portals, pointer choices, monitor input) and PanelWrite before it
// encodes and sends them.
namespace out {
struct Prepare {
  std::uint64_t epoch = 0;
  bool keyboard = false;
  bool mouse = false;
  bool monitor = false;  // the shared monitor moves with this move
  bool pointer_accelerated = false;
  bool operator==(const Prepare&) const = default;
};
struct Activate {
  std::uint64_t epoch = 0;
  LockKeys lock_keys;
  bool operator==(const Activate&) const = default;
};
struct Release {
  std::uint64_t epoch = 0;
  bool operator==(const Release&) const = default;
};
struct Abort {
  std::uint64_t epoch = 0;
  std::uint8_t reason = 0;
  bool operator==(const Abort&) const = default;
};
struct PanelWrite {
  std::uint64_t epoch = 0;
  std::uint8_t code = 0;
  bool operator==(const PanelWrite&) const = default;
};
}  // namespace out

using OutMessage =
    std::variant<out::Prepare, out::Activate, out::Release, out::Abort, out::PanelWrite>;

// How a Route command moves the gate word.
enum class RouteStep : std::uint8_t {
  Begin = 0,       // begin: Local -> Hold, new generation
  Forward = 1,     // forward: Hold -> Remote
  HoldBack = 2,    // hold: Remote -> Hold
  End = 3,         // end, with or without the guard
  ClearGuard = 4,  // clear_guard
};

// What moved, for the notes that say a route stands.
struct Moved {
  bool keyboard = false;
  bool mouse = false;
  bool monitor = false;
  bool operator==(const Moved&) const = default;
};

// What the gate tells the user and the waiting request.
namespace note {
struct Moving {
  id::SeatId seat;
  bool operator==(const Moving&) const = default;
};
struct Arrived {
  Moved moved;
  id::SeatId seat;
  bool operator==(const Arrived&) const = default;
};
struct ArrivedAgain {
  Moved moved;
  id::SeatId seat;
  bool operator==(const ArrivedAgain&) const = default;
};
struct Failed {
  MoveFailed why;
  id::SeatId seat;
  bool operator==(const Failed&) const = default;
};
struct ComingHome {
  std::optional<id::SeatId> seat;  // absent when the route's seat is not known
  bool operator==(const ComingHome&) const = default;
};
struct Home {
  RouteEnded why;
  bool operator==(const Home&) const = default;
};
struct Reconnecting {
  id::SeatId seat;
  bool operator==(const Reconnecting&) const = default;
};
struct PressMonitorButton {
  bool operator==(const PressMonitorButton&) const = default;
};
struct AlreadyHere {
  bool operator==(const AlreadyHere&) const = default;
};
struct CalledOff {
  id::SeatId seat;
  bool operator==(const CalledOff&) const = default;
};
}  // namespace note

using RouteNote = std::variant<note::Moving, note::Arrived, note::ArrivedAgain, note::Failed,
                               note::ComingHome, note::Home, note::Reconnecting,
                               note::PressMonitorButton, note::AlreadyHere, note::CalledOff>;

// The outputs of one gate step, carried out by the engine in list order.
namespace command {
// Send a message to a seat (left out by the gate when the seat is not connected).
struct Send {
  OutMessage message;
  id::SeatId to;
  bool operator==(const Send&) const = default;
};
// Ask the capture side whether capture can begin; the answer returns as KeysState.
struct CheckKeys {
  bool operator==(const CheckKeys&) const = default;
};
// Move the gate word. `guard` matters for End; `seat` is the route's seat when known.
struct Route {
  RouteStep step = RouteStep::Begin;
  bool guard = false;
  std::optional<id::SeatId> seat;
  bool operator==(const Route&) const = default;
};
// Push the gate word's lease on while the route's generation is current.
struct RenewLease {
  bool operator==(const RenewLease&) const = default;
};
// Start capture; the answer returns as CaptureStarted.
struct BeginCapture {
  bool pointer_accelerated = false;
  bool keyboard = false;
  bool mouse = false;
  bool operator==(const BeginCapture&) const = default;
};
struct EndCapture {
  bool guard = false;
  bool operator==(const EndCapture&) const = default;
};
// Switch the shared monitor from here; the answer returns as MonitorWritten.
struct WriteMonitor {
  std::uint32_t write_id = 0;
  std::uint8_t code = 0;
  bool operator==(const WriteMonitor&) const = default;
};
struct Note {
  RouteNote note;
  bool operator==(const Note&) const = default;
};
}  // namespace command

using GateCommand =
    std::variant<command::Send, command::CheckKeys, command::Route, command::RenewLease,
                 command::BeginCapture, command::EndCapture, command::WriteMonitor, command::Note>;

}  // namespace kr_core::gate
