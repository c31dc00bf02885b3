#pragma once
// The TLS library's objects behind TlsIdentity, seen only by the TLS code.

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include "kr_link/quic/identity.hpp"

namespace kr_link::quic {

// TLS 1.3 only, Ed25519 signatures only, raw public keys both ways, no middlebox compatibility.
inline constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:-SIGN-ALL:+SIGN-EDDSA-ED25519:"
    "-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK:%DISABLE_TLS13_COMPAT_MODE";

struct TlsIdentity::Native {
  gnutls_priority_t priority = nullptr;
  gnutls_certificate_credentials_t client_cred = nullptr;
  gnutls_certificate_credentials_t server_cred = nullptr;
  gnutls_pcert_st pcert{};
  bool pcert_set = false;
  gnutls_privkey_t privkey = nullptr;
  ~Native();
};

}  // namespace kr_link::quic
