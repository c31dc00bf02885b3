#pragma once
// The link's answers to the two questions the TLS verifiers ask inside a handshake. Both are
// called from the endpoint's handshake path and must return at once (no waiting).

#include "kr_link/quic/identity.hpp"

namespace kr_link::quic {

class HandshakeGate {
 public:
  virtual ~HandshakeGate() = default;
  // True when the list of paired computers holds this key.
  virtual bool is_paired(const PublicKey& key) const = 0;
  // True when a pairing window is open and still usable.
  virtual bool pairing_window_open() const = 0;
};

}  // namespace kr_link::quic
