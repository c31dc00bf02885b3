#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "kr_core/gate/move.hpp"
#include "kr_core/id.hpp"

namespace kr_core::gate {

// Caps Lock and Num Lock states as the capture side reports them.
struct LockKeys {
  std::uint8_t caps_lock = 0;
  std::uint8_t num_lock = 0;
  bool operator==(const LockKeys&) const = default;
};

// The control messages of the route's seat that the gate reads, in the form the gate needs;
// the engine turns each received control message into one of these.
namespace peer {
struct Ready {
  std::uint64_t epoch = 0;
  bool operator==(const Ready&) const = default;
};
struct Refusal {
  std::uint64_t epoch = 0;
  std::uint8_t reason = 0;  // the refusal reason in the program's order
  std::string detail;
  bool operator==(const Refusal&) const = default;
};
struct Active {
  std::uint64_t epoch = 0;
  bool operator==(const Active&) const = default;
};
struct Released {
  std::uint64_t epoch = 0;
  bool operator==(const Released&) const = default;
};
struct Abort {
  std::uint64_t epoch = 0;
  std::uint8_t reason = 0;  // 4 its panic chord, 5 stopping, 6 locked, else it gave up
  bool operator==(const Abort&) const = default;
};
struct PanelWritten {
  std::uint64_t epoch = 0;
  std::uint8_t outcome = 0;
  bool operator==(const PanelWritten&) const = default;
};
// Any other control message: the gate ignores it.
struct Other {
  bool operator==(const Other&) const = default;
};
}  // namespace peer

using PeerMessage = std::variant<peer::Ready, peer::Refusal, peer::Active, peer::Released,
                                 peer::Abort, peer::PanelWritten, peer::Other>;

// The inputs of one gate step.
namespace event {
// A move request, a seat chord, the next-seat chord or an edge push.
struct Move {
  gate::Move move;
  bool operator==(const Move&) const = default;
};
// The home request or chord, or the program stopping.
struct Home {
  bool operator==(const Home&) const = default;
};
struct Panic {
  bool operator==(const Panic&) const = default;
};
// The capture side's answer to CheckKeys: ready (true when no key is held) or an error text.
struct KeysState {
  std::variant<bool, std::string> answer;
  bool operator==(const KeysState&) const = default;
};
// The capture side's answer to BeginCapture: the lock-key states, or an error text.
struct CaptureStarted {
  std::variant<LockKeys, std::string> outcome;
  bool operator==(const CaptureStarted&) const = default;
};
// The monitor writer's answer to WriteMonitor.
struct MonitorWritten {
  std::uint32_t write_id = 0;
  std::uint8_t outcome = 0;
  bool operator==(const MonitorWritten&) const = default;
};
// A control message from a seat.
struct Peer {
  PeerMessage message;
  id::SeatId from;
  bool operator==(const Peer&) const = default;
};
// The route seat's answer to forwarded input: 2 keys taken, 3 keys not taken, 4 the seat asks
// to be activated again.
struct PeerKeys {
  id::SeatId seat;
  std::uint32_t epoch = 0;
  std::uint8_t state = 0;
  bool operator==(const PeerKeys&) const = default;
};
struct PeerUp {
  id::SeatId seat;
  bool operator==(const PeerUp&) const = default;
};
struct PeerDown {
  id::SeatId seat;
  bool restarted = false;
  bool operator==(const PeerDown&) const = default;
};
// Input came home because the engine's lease lapsed, or a command could not be carried out.
struct LeaseLapsed {
  bool operator==(const LeaseLapsed&) const = default;
};
struct CaptureStopped {
  std::string text;
  bool operator==(const CaptureStopped&) const = default;
};
struct ScreenLocked {
  bool operator==(const ScreenLocked&) const = default;
};
// A key is still down behind the guard.
struct GuardKeyDown {
  bool operator==(const GuardKeyDown&) const = default;
};
// Every key behind the guard is up.
struct GuardKeysUp {
  bool operator==(const GuardKeysUp&) const = default;
};
struct KeyNotSent {
  std::string text;
  bool operator==(const KeyNotSent&) const = default;
};
struct Sleeping {
  bool operator==(const Sleeping&) const = default;
};
struct Woke {
  bool operator==(const Woke&) const = default;
};
// The engine's periodic step, and the gate's own deadline.
struct Tick {
  bool operator==(const Tick&) const = default;
};
}  // namespace event

using GateEvent =
    std::variant<event::Move, event::Home, event::Panic, event::KeysState, event::CaptureStarted,
                 event::MonitorWritten, event::Peer, event::PeerKeys, event::PeerUp,
                 event::PeerDown, event::LeaseLapsed, event::CaptureStopped, event::ScreenLocked,
                 event::GuardKeyDown, event::GuardKeysUp, event::KeyNotSent, event::Sleeping,
                 event::Woke, event::Tick>;

}  // namespace kr_core::gate
