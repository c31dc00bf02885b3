#include "net/session/session_rules.hpp"

#include <fmt/format.h>

#include "net/session/session.hpp"

namespace kr_link::net::session {

using kr_core::id::SeatId;

Opening judge_opening(const std::optional<SeatId>& peer, const SeatId& own, bool dialed_here,
                      bool connected) {
  if (!peer || *peer == own) return Opening::Refuse;
  if (dialed_here && connected) return Opening::LostRace;
  return Opening::Go;
}

FirstWord judge_first_frame(const std::optional<FrameReader::Outcome>& frame) {
  if (!frame) return {FirstWord::Kind::Silent, std::nullopt};
  const auto* body = std::get_if<std::vector<std::uint8_t>>(&*frame);
  if (!body) return {FirstWord::Kind::Silent, std::nullopt};
  auto m = kr_core::msg::ControlMessage::decode(*body);
  if (!m.ok() || !m->as<kr_core::msg::Hello>()) return {FirstWord::Kind::NotHello, std::nullopt};
  return {FirstWord::Kind::Hello, *m->as<kr_core::msg::Hello>()};
}

HelloVerdict judge_hello(kr_core::msg::Hello hello, std::string_view fp, bool paired) {
  HelloVerdict v;
  hello.seat_name = kr_core::id::SeatName::from_host(hello.seat_name).str();
  if (hello.proto_min > kProtocol || hello.proto_max == 0) {
    v.kind = HelloVerdict::Kind::OtherVersion;
    v.refusal = fmt::format(
        "{} ({}) speaks korvane protocol {} to {} and this computer speaks {}: install the "
        "same korvane version on both",
        hello.seat_name, fp, hello.proto_min, hello.proto_max, kProtocol);
  } else if (!paired) {
    v.kind = HelloVerdict::Kind::NotPaired;
  }
  v.hello = std::move(hello);
  return v;
}

ControlStep judge_control_frame(const FrameReader::Outcome& outcome, bool connection_closed) {
  if (const auto* failed = std::get_if<StreamError>(&outcome)) {
    if (failed->kind == StreamError::Kind::ConnectionGone || connection_closed)
      return {ControlStep::Kind::Gone, {}, std::nullopt};
    // A control stream reset while the connection stands would leave it without one.
    return {ControlStep::Kind::Broken, "it broke off its control stream, which breaks the protocol",
            std::nullopt};
  }
  if (const auto* bad = std::get_if<kr_core::msg::WireError>(&outcome)) {
    return {ControlStep::Kind::Broken,
            "it sent a control stream that cannot be read, which breaks the protocol",
            bad->to_string()};
  }
  if (std::holds_alternative<FrameReader::EndOfStream>(outcome)) {
    return {ControlStep::Kind::Broken, "it ended its control stream, which breaks the protocol",
            std::nullopt};
  }
  return {ControlStep::Kind::Message, {}, std::nullopt};
}

ControlAction judge_control_message(std::span<const std::uint8_t> body) {
  ControlAction a;
  auto m = kr_core::msg::ControlMessage::decode(body);
  if (m.ok()) {
    if (m->as<kr_core::msg::Hello>()) {
      a.kind = ControlAction::Kind::HelloAgain;
    } else {
      a.kind = ControlAction::Kind::Deliver;
      a.message = std::move(m).value();
    }
  } else if (auto* unknown = m.error().as<kr_core::msg::WireError::UnknownControlKind>()) {
    a.kind = ControlAction::Kind::Unsupported;
    a.reply = kr_core::msg::ControlMessage(kr_core::msg::Unsupported{unknown->kind});
  } else {
    a.kind = ControlAction::Kind::Skip;
    a.cause = m.error().to_string();
  }
  return a;
}

std::pair<std::string, LastEnd> end_reason(const CloseReason& why, std::chrono::milliseconds idle) {
  switch (why.kind) {
    case CloseReason::Kind::OtherVersion:
      return {"it speaks another version of QUIC", LastEnd::Closed};
    case CloseReason::Kind::LocalTransport:
      return {"the connection failed here in QUIC: " + why.detail, LastEnd::Closed};
    case CloseReason::Kind::PeerTransport:
      return {"it closed the connection in QUIC: " + why.detail, LastEnd::Closed};
    case CloseReason::Kind::PeerApplication:
      return {peer_close_reason(why.code),
              why.code == code_of(CloseCode::Sleeping) ? LastEnd::Asleep : LastEnd::Closed};
    case CloseReason::Kind::Reset:
      return {"it restarted", LastEnd::Closed};
    case CloseReason::Kind::TimedOut:
      return {fmt::format("nothing was heard from it for {} s: the network between the two "
                          "failed, or that computer went away without a word",
                          std::chrono::duration_cast<std::chrono::seconds>(idle).count()),
              LastEnd::Silent};
    case CloseReason::Kind::ClosedHere:
      return {"closed here", LastEnd::Closed};
    case CloseReason::Kind::CidsExhausted:
      return {"this computer ran out of connection ids", LastEnd::Closed};
  }
  return {"closed here", LastEnd::Closed};
}

}  // namespace kr_link::net::session
