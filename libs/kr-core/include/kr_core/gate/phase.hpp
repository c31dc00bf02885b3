#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "kr_core/gate/move.hpp"
#include "kr_core/gate/route_ended.hpp"
#include "kr_core/id.hpp"

namespace kr_core::gate {

// Where Returning stands with the shared monitor.
enum class ReturnStage : std::uint8_t {
  MonitorDone = 0,    // finished with the monitor
  MonitorWrite = 1,   // waiting for the monitor to be switched back
  MonitorSettle = 2,  // waiting for it to settle
};

namespace phase {
// Keyboard and mouse are here and nothing is under way.
struct Idle {
  bool operator==(const Idle&) const = default;
};
// The capture side is asked whether capture can begin (no key held).
struct CheckingKeys {
  Move move;
  std::uint64_t give_up_at = 0;
  std::uint64_t recheck_at = 0;
  bool operator==(const CheckingKeys&) const = default;
};
// Prepare was sent; the other computer's Ready is awaited.
struct AwaitingReady {
  Move move;
  std::uint64_t deadline = 0;
  bool pointer_accelerated = false;
  bool operator==(const AwaitingReady&) const = default;
};
// Capture is being started here.
struct StartingCapture {
  Move move;
  std::uint64_t deadline = 0;
  bool operator==(const StartingCapture&) const = default;
};
// The shared monitor is being switched to the other computer.
struct WritingMonitor {
  Move move;
  std::uint64_t deadline = 0;
  bool operator==(const WritingMonitor&) const = default;
};
// The monitor is given its settle time.
struct Settling {
  Move move;
  std::uint64_t until = 0;
  bool operator==(const Settling&) const = default;
};
// Activate was sent; the other computer's confirmation is awaited.
struct Activating {
  Move move;
  std::uint64_t deadline = 0;
  bool again = false;
  bool operator==(const Activating&) const = default;
};
// The route stands: input goes to the other computer.
struct Forwarding {
  Move move;
  bool operator==(const Forwarding&) const = default;
};
// The route's seat stopped answering while it shows the picture; keys wait for it.
struct Reconnecting {
  Move move;
  std::uint64_t deadline = 0;
  bool operator==(const Reconnecting&) const = default;
};
// The route is ending; keyboard, mouse and monitor come home.
struct Returning {
  ReturnStage stage = ReturnStage::MonitorDone;
  std::uint64_t deadline = 0;   // of the stage, unless MonitorDone
  std::uint64_t settle_ms = 0;  // the move's settle time, at most 12 s
  RouteEnded reason{RouteEnded::Code::AsAsked};
  std::optional<Move> queued;  // a move asked for while coming home
  std::optional<id::SeatId> seat;
  std::uint64_t peer_deadline = 0;
  bool peer_done = false;  // the seat has nothing more to answer
  bool guarded = false;    // input comes home with the guard
  bool operator==(const Returning&) const = default;
};
}  // namespace phase

using GatePhase =
    std::variant<phase::Idle, phase::CheckingKeys, phase::AwaitingReady, phase::StartingCapture,
                 phase::WritingMonitor, phase::Settling, phase::Activating, phase::Forwarding,
                 phase::Reconnecting, phase::Returning>;

// The computer a phase's move is aimed at from the ask on, or the one input comes back from
// while Returning; none at home and while the keys are still checked.
std::optional<id::SeatId> aimed_seat(const GatePhase& phase);

}  // namespace kr_core::gate
