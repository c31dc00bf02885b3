#pragma once
// Why a QUIC connection ended, and the sentence people read for it.

#include <cstdint>
#include <string>

namespace kr_link::quic {

// Transport error codes worth naming: the refusal of a busy listener and the TLS alerts.
inline constexpr std::uint64_t kTransportConnectionRefused = 0x2;
inline constexpr std::uint64_t kTransportTlsAlertBase = 0x100;

struct CloseReason {
  enum class Kind {
    OtherVersion,     // the other side speaks another QUIC version
    LocalTransport,   // a transport error raised here (`code`, `detail`)
    PeerTransport,    // the other side closed with a transport error (`code`, `detail`)
    PeerApplication,  // the other side closed with an application code (`code`)
    Reset,            // a stateless reset: the other side restarted
    TimedOut,         // the idle timeout (or the handshake timeout) passed
    ClosedHere,       // this side closed it (`code`: the application code it sent)
    CidsExhausted,    // this endpoint ran out of connection ids
  };
  Kind kind = Kind::ClosedHere;
  std::uint64_t code = 0;
  std::string detail;

  bool operator==(const CloseReason&) const = default;
};

// "it closed the connection with code 1", "nothing answered in time", ...
std::string describe_connection_error(const CloseReason& r);

}  // namespace kr_link::quic
