#pragma once
// TLS configurations of the two sides: which protocol a dial offers, which keys each side
// accepts, and the slots through which the verifiers report what they saw.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_link/quic/alpn.hpp"
#include "kr_link/quic/handshake_gate.hpp"
#include "kr_link/quic/identity.hpp"
#include "kr_link/quic/transport_settings.hpp"

namespace kr_link::quic {

// Whom a dial expects; it selects the one protocol offered and the key accepted.
struct DialTarget {
  enum class Kind : std::uint8_t { Pair = 0, Seat = 1, Unconnected = 2, Files = 3 };
  Kind kind = Kind::Pair;
  PublicKey expected{};            // Seat, Files
  std::vector<PublicKey> refused;  // Unconnected: keys that must not answer

  static DialTarget pair() { return {}; }
  static DialTarget seat(const PublicKey& k) { return {Kind::Seat, k, {}}; }
  static DialTarget files(const PublicKey& k) { return {Kind::Files, k, {}}; }
  static DialTarget unconnected(std::vector<PublicKey> keys) {
    return {Kind::Unconnected, {}, std::move(keys)};
  }
  AlpnKind alpn() const;
};

// This computer's TLS identity as the link keeps it.
struct TlsContext {
  std::shared_ptr<const TlsIdentity> identity;
  std::shared_ptr<const HandshakeGate> gate;
};

// The key the other side presented to a dialer, written by its verifier even when refused.
class PresentedKeySlot {
 public:
  void set(const PublicKey& k) {
    std::lock_guard l(mu_);
    key_ = k;
  }
  std::optional<PublicKey> get() const {
    std::lock_guard l(mu_);
    return key_;
  }

 private:
  mutable std::mutex mu_;  // the verifier writes it where packets are read; the dialer reads it
  std::optional<PublicKey> key_;
};

// One dial attempt's configuration.
struct ClientConfig {
  TlsContext tls;
  DialTarget target;
  TransportSettings transport;
  std::shared_ptr<PresentedKeySlot> presented;
};

// The listening side's configuration; each accepted attempt gets a handshake of its own.
struct ServerConfig {
  TlsContext tls;
  TransportSettings transport;
  // In place of `transport` once the handshake chose the files protocol.
  TransportSettings files;
};

// Both fail only when the TLS library refuses the configuration; the error is its text.
kr_core::Result<ClientConfig, std::string> client_config(const TlsContext& ctx, DialTarget target,
                                                         TransportSettings transport);
kr_core::Result<ServerConfig, std::string> server_config(const TlsContext& ctx,
                                                         TransportSettings transport);

}  // namespace kr_link::quic
