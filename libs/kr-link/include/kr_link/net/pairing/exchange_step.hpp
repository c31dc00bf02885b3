#pragma once

#include "kr_core/id.hpp"
#include "kr_core/platform.hpp"
#include "kr_link/link_notice.hpp"
#include "kr_link/net/pairing/pair_frame.hpp"
#include "kr_link/pair/check_code.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What a pairing exchange asks of the connection it runs on. The exchanges are pure: the shell
// reads frames (with their time limits), carries out the commands in order and feeds back what
// happened.
namespace kr_link::net::pairing {

// Each frame read has this long from its start.
inline constexpr std::uint64_t kReadTimeoutMs = 5'000;
// The whole exchange on one connection.
inline constexpr std::uint64_t kExchangeDeadlineMs = 30'000;
// How long the listening side lets the joining side close the connection at the end.
inline constexpr std::uint64_t kCloseWaitMs = 2'000;
// Delay of the first dial to a computer the listening side just paired with.
inline constexpr std::uint64_t kRedialAfterPairingMs = 2'000;

// The new computer, as both sides describe it; the shell adds the connection's address.
struct PairedPeer {
  kr_core::id::SeatName name;
  kr_core::id::SeatId peer;
  pair::CheckCode check;
  kr_core::Platform platform = kr_core::Platform::Other;
  bool operator==(const PairedPeer&) const = default;
};

// Events for the engine.
struct PairedEvent {
  PairedPeer peer;
  bool operator==(const PairedEvent&) const = default;
};
struct PairFailedEvent {
  LinkNotice notice;
  bool operator==(const PairFailedEvent&) const = default;
};
struct PairWindowClosedEvent {
  bool operator==(const PairWindowClosedEvent&) const = default;
};
using PairingEvent = std::variant<PairedEvent, PairFailedEvent, PairWindowClosedEvent>;

enum class LogLevel : std::uint8_t { Debug, Info };

// Commands, carried out in order. A failed frame write skips the rest of the step: the shell
// reports it with on_write_failed.
struct OpenStream {
  bool operator==(const OpenStream&) const = default;
};
struct WriteFrame {
  PairFrame frame;
  bool operator==(const WriteFrame&) const = default;
};
struct FinishStream {
  bool operator==(const FinishStream&) const = default;
};
struct Emit {
  PairingEvent event;
  bool operator==(const Emit&) const = default;
};
// Bring the mDNS announcement up to date with the window.
struct Announce {
  bool operator==(const Announce&) const = default;
};
struct EnsureRedial {
  kr_core::id::SeatId peer;
  std::uint64_t delay_ms = 0;
  bool wake = false;
  bool operator==(const EnsureRedial&) const = default;
};
// A log line of the target kr_link::quic::pairing.
struct Log {
  LogLevel level = LogLevel::Info;
  std::string text;
  bool operator==(const Log&) const = default;
};
using Command =
    std::variant<OpenStream, WriteFrame, FinishStream, Emit, Announce, EnsureRedial, Log>;

// What the shell does once the commands are carried out.
enum class Next : std::uint8_t {
  ReadFrame,       // read one frame (at most kReadTimeoutMs) and feed it back
  AwaitPeerClose,  // wait for the other side to close, at most kCloseWaitMs, then end
  Done,            // the exchange is over
};

struct Step {
  std::vector<Command> commands;
  Next next = Next::Done;
};

// Hands a frame to the exchange's handler of the kind its state awaits (a Pake, a Confirm or a
// PairHello); none when the exchange awaits no frame or the frame is of another kind. Both
// sides' exchanges read their frames through it.
template <class Exchange>
std::optional<Step> take_awaited(Exchange& exchange, const PairFrame& frame) {
  using State = typename Exchange::State;
  if (exchange.state_ == State::AwaitPake) {
    if (const auto* p = std::get_if<Pake>(&frame)) return exchange.on_pake(*p);
  } else if (exchange.state_ == State::AwaitConfirm) {
    if (const auto* c = std::get_if<Confirm>(&frame)) return exchange.on_confirm(*c);
  } else if (exchange.state_ == State::AwaitHello) {
    if (const auto* h = std::get_if<PairHello>(&frame)) return exchange.on_hello(*h);
  }
  return std::nullopt;
}

}  // namespace kr_link::net::pairing
