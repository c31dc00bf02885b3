#pragma once
// The application close codes of a link connection, the Down reason a code from the other side
// reads as, and how a registered connection ended (for the redial loop).

#include <cstdint>
#include <string>

namespace kr_link::quic {

enum class CloseCode : std::uint64_t {
  ShuttingDown = 0,
  NotPaired = 1,
  TakenOver = 2,
  ProtocolBroken = 3,
  OtherVersion = 4,
  PairingDone = 5,
  NoHello = 6,
  Sleeping = 7,
  FilesBusy = 8,
};

constexpr std::uint64_t code_of(CloseCode c) {
  return static_cast<std::uint64_t>(c);
}

// The reason of a Down when the other side closed with `code`.
std::string peer_close_reason(std::uint64_t code);

enum class LastEnd : std::uint8_t { Silent = 0, Asleep = 1, Closed = 2 };

}  // namespace kr_link::quic
