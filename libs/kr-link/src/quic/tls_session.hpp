#pragma once
// One TLS 1.3 session of one QUIC connection, with the verifier state of that handshake.

#include <gnutls/gnutls.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kr_core/result.hpp"
#include "kr_link/quic/alpn.hpp"
#include "kr_link/quic/tls_config.hpp"

namespace kr_link::quic {

// TLS alerts the verifiers choose; the connection closes with 0x100 + the alert.
inline constexpr std::uint8_t kAlertBadCertificate = 42;
inline constexpr std::uint8_t kAlertUnknownCa = 48;
inline constexpr std::uint8_t kAlertAccessDenied = 49;

// What the verifiers of one handshake know and what they decided.
struct PeerCheck {
  bool server = false;
  TlsContext tls;
  DialTarget target;                            // dialer
  std::shared_ptr<PresentedKeySlot> presented;  // dialer
  std::optional<AlpnKind> kind;                 // listener: written by the resolver
  std::uint8_t wanted_alert = 0;                // the alert a refusal should carry
};

class TlsSession {
 public:
  // `offer` (optional) sets the protocols offered in place of the target's one.
  static kr_core::Result<std::unique_ptr<TlsSession>, std::string> client(
      const ClientConfig& cfg, const std::function<void(gnutls_session_t)>& offer = {});
  static kr_core::Result<std::unique_ptr<TlsSession>, std::string> server(const ServerConfig& cfg);
  ~TlsSession();

  gnutls_session_t native() const { return s_; }
  PeerCheck& check() { return check_; }
  std::optional<AlpnKind> selected_alpn() const;
  std::optional<PublicKey> peer_key() const;
  bool export_material(std::string_view label, std::span<std::uint8_t> out) const;

 private:
  TlsSession() = default;
  gnutls_session_t s_ = nullptr;
  PeerCheck check_;
};

// Makes the listening credentials choose their certificate per protocol.
void install_server_resolver(gnutls_certificate_credentials_t cred);

}  // namespace kr_link::quic
