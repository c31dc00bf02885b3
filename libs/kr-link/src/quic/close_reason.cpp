#include "kr_link/quic/close_reason.hpp"

#include <fmt/format.h>

namespace kr_link::quic {

std::string describe_connection_error(const CloseReason& r) {
  switch (r.kind) {
    case CloseReason::Kind::OtherVersion:
      return "it speaks another version of QUIC";
    case CloseReason::Kind::LocalTransport:
      return fmt::format("the connection failed here: {}", r.detail);
    case CloseReason::Kind::PeerTransport:
      return fmt::format("it closed the connection: {}", r.detail);
    case CloseReason::Kind::PeerApplication:
      return fmt::format("it closed the connection with code {}", r.code);
    case CloseReason::Kind::Reset:
      return "it restarted";
    case CloseReason::Kind::TimedOut:
      return "nothing answered in time";
    case CloseReason::Kind::ClosedHere:
      return "closed here";
    case CloseReason::Kind::CidsExhausted:
      return "this computer ran out of connection ids";
  }
  return "closed here";
}

}  // namespace kr_link::quic
