#pragma once

// Program forms of control kinds 1 to 24: opening a connection, moves, the shared monitor,
// sound streams, idle time, where the desk listens, gestures and the headset.

#include "kr_core/bt_addr.hpp"
#include "kr_core/chord.hpp"
#include "kr_core/id.hpp"
#include "kr_core/listen.hpp"
#include "kr_core/platform.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr_core::msg {

// The first message of every connection: who the sender is and what it speaks.
struct Hello {
  std::uint32_t proto_min = 0;
  std::uint32_t proto_max = 0;
  std::vector<std::string> features;  // capability names
  Platform platform = Platform::Other;
  std::string app_version;
  std::string seat_name;                 // not yet checked as a seat name
  std::optional<chord::KeyChord> panic;  // the sender's panic chord
  bool operator==(const Hello&) const = default;
};

// The sender does not know the control message kind `msg_type`.
struct Unsupported {
  std::uint32_t msg_type = 0;
  bool operator==(const Unsupported&) const = default;
};

// The mover asks the target to get ready.
struct Prepare {
  std::uint64_t epoch = 0;
  std::optional<std::uint8_t> home_code;  // monitor input code that shows the mover
  bool pointer_accelerated = false;
  bool keyboard = true;
  bool mouse = true;
  bool monitor = false;
  std::uint32_t other_devices = 0;  // device bits this build does not know (bits 0-2 clear)
  bool operator==(const Prepare&) const = default;
};

struct Ready {
  std::uint64_t epoch = 0;
  bool repeat_needed = false;
  bool lock_screen = false;
  bool hi_res_scroll = false;
  bool operator==(const Ready&) const = default;
};

// Why a target refused a move, in the program's order (the wire numbers differ for 5 to 7).
enum class RefusalReason : std::uint8_t {
  Unknown = 0,
  NotAllowed = 1,     // this computer may not type on the target
  PanicBlock = 2,     // the target's panic chord keeps this computer out for a while
  Busy = 3,           // another move is under way
  KeyboardAway = 4,   // the target's own keyboard is on another computer
  KeysHeldBack = 5,   // the target's keys are held back after a failed route
  CannotType = 6,     // the target cannot type into its own system
  NotReady = 7,       // the target was not ready for this move
  UnknownDevice = 8,  // the move asks for a device the target does not know
};

struct Refusal {
  std::uint64_t epoch = 0;
  RefusalReason reason = RefusalReason::Unknown;
  std::string detail;
  bool operator==(const Refusal&) const = default;
};

struct Activate {
  std::uint64_t epoch = 0;
  bool caps_lock = false;
  bool num_lock = false;
  bool operator==(const Activate&) const = default;
};

// The target's answer to Activate: the route stands.
struct Active {
  std::uint64_t epoch = 0;
  bool operator==(const Active&) const = default;
};
// The mover ends the route and asks the target to let go of every key.
struct Release {
  std::uint64_t epoch = 0;
  bool operator==(const Release&) const = default;
};
// The target's answer to Release.
struct Released {
  std::uint64_t epoch = 0;
  bool operator==(const Released&) const = default;
};

enum class AbortReason : std::uint8_t {
  Unknown = 0,
  Cancelled = 1,
  Failed = 2,
  Panic = 3,
  TargetPanic = 4,
  Stopping = 5,
  Locked = 6,
};

struct Abort {
  std::uint64_t epoch = 0;
  AbortReason reason = AbortReason::Unknown;
  bool operator==(const Abort&) const = default;
};

// Asks the peer to write an input code to the shared monitor.
struct PanelWrite {
  std::uint64_t epoch = 0;
  std::uint8_t code = 0;
  bool operator==(const PanelWrite&) const = default;
};

struct PanelWritten {
  std::uint64_t epoch = 0;
  std::uint8_t outcome = 0;  // 1 to 4; 0 an outcome this build does not know
  bool operator==(const PanelWritten&) const = default;
};

struct AudioStart {
  std::uint64_t epoch = 0;
  bool mic = false;    // the stream is a microphone
  bool alone = false;  // sound without a route of keyboard and mouse
  bool operator==(const AudioStart&) const = default;
};

struct AudioState {
  std::uint64_t epoch = 0;
  std::uint8_t reply = 0;  // 1 to 5; 0 unknown
  bool mic = false;
  std::string detail;
  bool operator==(const AudioState&) const = default;
};

// The sound stream of this epoch ends.
struct AudioStop {
  std::uint64_t epoch = 0;
  bool operator==(const AudioStop&) const = default;
};

// Where the desk listens, as the sender has it set, and when that was chosen.
struct Listen {
  std::optional<ListenChoice> choice;
  std::uint64_t at = 0;
  bool operator==(const Listen&) const = default;
};

// A computer, and whether its microphone is meant.
struct InUse {
  std::optional<id::SeatId> seat;
  bool mic = false;
  bool operator==(const InUse&) const = default;
};

// Asks for the time since the receiver's user last gave input.
struct IdleAsk {
  bool operator==(const IdleAsk&) const = default;
};

struct Idle {
  std::optional<std::uint32_t> idle_ms;  // absent when not known
  bool operator==(const Idle&) const = default;
};

// A gesture (1 to 6) for the target to perform during a route.
struct Gesture {
  std::uint64_t epoch = 0;
  std::uint8_t gesture = 0;
  bool operator==(const Gesture&) const = default;
};

struct HeadsetTake {
  std::uint64_t epoch = 0;
  BtAddr address;
  bool operator==(const HeadsetTake&) const = default;
};

struct HeadsetState {
  std::uint64_t epoch = 0;
  std::uint8_t reply = 0;  // 1 to 3; 0 unknown
  std::string detail;
  bool operator==(const HeadsetState&) const = default;
};

}  // namespace kr_core::msg
