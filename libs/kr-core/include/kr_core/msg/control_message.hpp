#pragma once

#include "kr_core/msg/desk_kinds.hpp"
#include "kr_core/msg/session_kinds.hpp"
#include "kr_core/msg/wire_error.hpp"
#include "kr_core/proto/wire.hpp"
#include "kr_core/result.hpp"

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kr_core::msg {

// One message of the control stream. Each variant travels as its own kind number, carried in an
// Envelope; limits are checked when a message arrives, and met by cutting when one is sent.
struct ControlMessage {
  using Variant =
      std::variant<Hello, Unsupported, Prepare, Ready, Refusal, Activate, Active, Release, Released,
                   Abort, PanelWrite, PanelWritten, AudioStart, AudioState, AudioStop, Listen,
                   InUse, Game, IdleAsk, Idle, Gesture, HeadsetTake, HeadsetState, Displays,
                   EdgeRoute, EdgeOut, Desk, Aliases, Lock, LockState>;
  Variant value;

  // Any one of the variants' payloads.
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, ControlMessage> && std::is_constructible_v<Variant, T>)
      ControlMessage(T v)
      : value(std::move(v)) {}

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }

  // The kind number that names this message on the wire.
  std::uint32_t kind() const;

  // The body of one control frame (the bytes after its length prefix) to a message.
  static Result<ControlMessage, WireError> decode(proto::Bytes frame_body);

  // The kind and the body; the link frames them with Envelope::encode_framed.
  std::pair<std::uint32_t, std::vector<std::uint8_t>> encode() const;

  bool operator==(const ControlMessage&) const = default;
};

}  // namespace kr_core::msg
