#pragma once
// The rules of a session, apart from its waiting: who may open one, what the first frame must
// be, which Hellos are taken, what each control-stream frame comes to, and how an ended
// connection is described. The session's coroutine asks these and does what they answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kr_core/id.hpp"
#include "kr_core/msg/control_message.hpp"
#include "kr_link/net/transport_names.hpp"
#include "kr_link/quic/close_code.hpp"
#include "kr_link/quic/close_reason.hpp"
#include "net/session/frame_reader.hpp"

namespace kr_link::net::session {

// What becomes of a connection once the other side's key is known.
enum class Opening {
  Refuse,    // no key, or this computer's own: closed as a broken protocol
  LostRace,  // this computer dialed it, and another connection to it came up meanwhile
  Go,
};
Opening judge_opening(const std::optional<kr_core::id::SeatId>& peer,
                      const kr_core::id::SeatId& own, bool dialed_here, bool connected);

// What the first frame of the other side's control stream was.
struct FirstWord {
  enum class Kind {
    Hello,     // a Hello: `hello`
    Silent,    // nothing readable came in time (or the stream failed first)
    NotHello,  // a frame that is not a valid Hello
  };
  Kind kind = Kind::Silent;
  std::optional<kr_core::msg::Hello> hello;
};
// `frame`: the first frame's outcome; none when nothing came within the limit.
FirstWord judge_first_frame(const std::optional<FrameReader::Outcome>& frame);

// The rules on the other side's Hello.
struct HelloVerdict {
  enum class Kind {
    Register,      // take it: the connection goes into the table
    OtherVersion,  // the versions do not overlap: `refusal` is said to both sides, then closed
    NotPaired,     // the computer is not in the roster: closed
  };
  Kind kind = Kind::Register;
  // The Hello, its name written as this computer writes names.
  kr_core::msg::Hello hello;
  std::string refusal;
};
// `paired`: whether the roster holds the computer that sent it (with key fingerprint `fp`).
HelloVerdict judge_hello(kr_core::msg::Hello hello, std::string_view fp, bool paired);

// What one frame of the running control stream comes to.
struct ControlStep {
  enum class Kind {
    Message,  // a frame body to decode
    Gone,     // the connection ended: its close reason says why
    Broken,   // the other side broke the protocol: closed with `reason` as the Down reason
  };
  Kind kind = Kind::Message;
  std::string reason;
  // Broken by a stream that cannot be read: the cause, for a WARN line.
  std::optional<std::string> unreadable;
};
// `connection_closed`: whether the connection had ended when the stream failed.
ControlStep judge_control_frame(const FrameReader::Outcome& outcome, bool connection_closed);

// What to do with one control message's bytes.
struct ControlAction {
  enum class Kind {
    Deliver,      // hand `message` to the engine
    HelloAgain,   // a second Hello: ignored
    Unsupported,  // a kind this build does not know: answered with `reply`
    Skip,         // not readable: skipped, `cause` said at DEBUG
  };
  Kind kind = Kind::Skip;
  std::optional<kr_core::msg::ControlMessage> message;
  std::optional<kr_core::msg::ControlMessage> reply;
  std::string cause;
};
ControlAction judge_control_message(std::span<const std::uint8_t> body);

// The Down reason and the kind of end of a connection that closed; `idle` is the link's idle
// limit, named when the other side went silent.
std::pair<std::string, LastEnd> end_reason(const CloseReason& why, std::chrono::milliseconds idle);

}  // namespace kr_link::net::session
