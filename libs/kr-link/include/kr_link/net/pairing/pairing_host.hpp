#pragma once

#include "kr_core/id.hpp"
#include "kr_link/net/pairing/exchange_step.hpp"

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <string>

namespace kr_link::net::pairing {

// What the pairing exchanges need of the running link: its event queue, its mDNS
// announcement, its redialing and its log. None of them may wait.
class PairingHost {
 public:
  virtual ~PairingHost() = default;
  // Hands an event to the engine; `remote` is the pairing connection's address (unmapped).
  virtual void emit(const PairingEvent& event, const asio::ip::udp::endpoint& remote) = 0;
  virtual void announce() = 0;
  virtual void ensure_redial(const kr_core::id::SeatId& peer, std::uint64_t delay_ms,
                             bool wake) = 0;
  // A line of the target kr_link::quic::pairing.
  virtual void log(LogLevel level, const std::string& text) = 0;
};

}  // namespace kr_link::net::pairing
