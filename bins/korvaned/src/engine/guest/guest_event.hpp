#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "engine/ports/injector.hpp"
#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"

// What the guest side of a route is told (events) and what it asks for (commands).
namespace korvaned::engine::guest {

using kr_core::id::SeatId;

namespace event {

// Another computer asks to bring its keyboard and mouse here.
struct Prepare {
  SeatId sender;
  std::uint64_t epoch = 0;
  std::uint32_t unknown_devices = 0;
  std::optional<std::uint8_t> home_input;
  bool pointer_accelerated = false;
  bool keyboard = false;
  bool pointer = false;
  bool monitor = false;
  // 0 home and free, 1 on another computer, 2 or more home again with its keys held back.
  std::uint8_t own_keyboard = 0;
  bool keyboard_granted = false;
  bool pointer_granted = false;
  bool monitor_granted = false;
};
// The injector's answer to a begin.
struct Started {
  kr_core::Result<BeginFlags, std::string> result = BeginFlags{};
};
struct Peer {
  SeatId sender;
  kr_core::msg::ControlMessage message;
};
struct KeyRecord {
  SeatId sender;
  std::uint32_t epoch = 0;
  std::uint32_t seq = 0;
  kr_core::keys::Usage usage;
  bool down = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PointerState {
  SeatId sender;
  std::uint32_t epoch = 0;
  std::uint32_t seq = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t wheel_x = 0;
  std::int32_t wheel_y = 0;
  std::uint8_t mode = 0;  // the host's pointer mode: 0, 1 or 2 (other values read as 0)
};
struct Lease {
  SeatId sender;
  std::uint32_t epoch = 0;
};
struct LinkDown {
  SeatId sender;
};
struct Panic {};
struct InjectFailed {
  InjectError error;
};
struct InjectWorks {};
struct MonitorWritten {
  std::uint8_t outcome = 0;
};
struct GoingAway {};
struct Slept {};
struct Tick {};

}  // namespace event

using GuestEvent = std::variant<event::Prepare, event::Started, event::Peer, event::KeyRecord,
                                event::PointerState, event::Lease, event::LinkDown, event::Panic,
                                event::InjectFailed, event::InjectWorks, event::MonitorWritten,
                                event::GoingAway, event::Slept, event::Tick>;

// Why a guest route ended; the numbers are the ones its notices and logs use.
enum class EndReason : std::uint8_t {
  HostEnded = 0,
  HostAborted = 1,
  HostSilent = 2,
  Panic = 3,
  Deadline = 4,
  CannotType = 5,
  GoingAway = 6,
  Slept = 7,
  NobodyTypes = 8,
};

// The notices of the guest side, each with its own sentence.
enum class NoticeKind : std::uint8_t {
  Arrived = 0,
  Left = 1,
  Silent = 2,
  PanicBlock = 3,
  Blocked = 4,
  Unblocked = 5,
  NobodyTypes = 6,
  TypingLost = 7,
  PictureBack = 8,
};

namespace command {

struct Send {
  SeatId to;
  kr_core::msg::ControlMessage message;
};
struct Begin {
  bool pointer_accelerated = false;
  bool keyboard = false;
  bool pointer = false;
};
struct Locks {
  bool caps_lock = false;
  bool num_lock = false;
};
struct Inject {
  InputEvent event;
};
struct Repeat {
  kr_core::keys::Usage usage;
};
struct Flush {};
struct WriteMonitor {
  std::uint8_t input = 0;
};
struct Notice {
  NoticeKind kind = NoticeKind::Arrived;
  SeatId seat;
  EndReason reason = EndReason::HostEnded;
  std::string text;
  std::uint8_t input = 0;

  static Notice of(NoticeKind kind, const SeatId& seat) {
    Notice n;
    n.kind = kind;
    n.seat = seat;
    return n;
  }
  Notice&& with_reason(EndReason r) && {
    reason = r;
    return std::move(*this);
  }
  Notice&& with_text(std::string t) && {
    text = std::move(t);
    return std::move(*this);
  }
  Notice&& with_input(std::uint8_t i) && {
    input = i;
    return std::move(*this);
  }
};

}  // namespace command

using GuestCommand =
    std::variant<command::Send, command::Begin, command::Locks, command::Inject, command::Repeat,
                 command::Flush, command::WriteMonitor, command::Notice>;

}  // namespace korvaned::engine::guest
