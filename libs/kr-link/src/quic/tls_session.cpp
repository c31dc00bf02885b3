#include "tls_session.hpp"

#include <gnutls/abstract.h>

#include <algorithm>

#include "ng_layer.hpp"
#include "tls_native.hpp"

namespace kr_link::quic {
namespace {

constexpr const char* kServerName = "korvane";

PeerCheck* check_of(gnutls_session_t s) {
  return static_cast<PeerCheck*>(ng::tls_context_of(s));
}

std::optional<AlpnKind> selected(gnutls_session_t s) {
  gnutls_datum_t p{};
  if (gnutls_alpn_get_selected_protocol(s, &p) != 0) return std::nullopt;
  return alpn_kind({p.data, p.size});
}

int refuse(PeerCheck* pc, std::uint8_t alert) {
  pc->wanted_alert = alert;
  return GNUTLS_E_CERTIFICATE_ERROR;
}

// Checks the other side's raw public key; runs inside the handshake.
int verify_peer(gnutls_session_t s) {
  PeerCheck* pc = check_of(s);
  if (!pc) return GNUTLS_E_CERTIFICATE_ERROR;
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(s, &n);
  if (gnutls_certificate_type_get2(s, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK || !certs || n != 1)
    return refuse(pc, kAlertBadCertificate);
  auto key = key_of_spki({certs[0].data, certs[0].size});
  if (!key) return refuse(pc, kAlertBadCertificate);
  const auto& gate = *pc->tls.gate;

  if (!pc->server) {
    if (pc->presented) pc->presented->set(*key);
    switch (pc->target.kind) {
      case DialTarget::Kind::Pair:
        return 0;
      case DialTarget::Kind::Seat:
      case DialTarget::Kind::Files:
        if (*key != pc->target.expected) return refuse(pc, kAlertUnknownCa);
        break;
      case DialTarget::Kind::Unconnected:
        if (std::find(pc->target.refused.begin(), pc->target.refused.end(), *key) !=
            pc->target.refused.end())
          return refuse(pc, kAlertUnknownCa);
        break;
    }
    return gate.is_paired(*key) ? 0 : refuse(pc, kAlertUnknownCa);
  }

  if (!pc->kind) return refuse(pc, kAlertAccessDenied);
  switch (*pc->kind) {
    case AlpnKind::Link:
    case AlpnKind::Files:
      return gate.is_paired(*key) ? 0 : refuse(pc, kAlertUnknownCa);
    case AlpnKind::Pair:
      return gate.pairing_window_open() ? 0 : refuse(pc, kAlertAccessDenied);
  }
  return refuse(pc, kAlertAccessDenied);
}

// The listening side's certificate, chosen after the protocol: none for an unknown protocol or
// a pairing without an open window, so the handshake fails with access_denied. It may run more
// than once per handshake: it only records the kind.
int resolve_certificate(gnutls_session_t s, const gnutls_cert_retr_st*, gnutls_pcert_st** certs,
                        unsigned* certs_len, gnutls_ocsp_data_st** ocsp, unsigned* ocsp_len,
                        gnutls_privkey_t* key, unsigned* flags) {
  *certs = nullptr;
  *certs_len = 0;
  *ocsp = nullptr;
  *ocsp_len = 0;
  *key = nullptr;
  *flags = 0;
  PeerCheck* pc = check_of(s);
  if (!pc) return -1;
  pc->kind = selected(s);
  bool offer = false;
  if (pc->kind) {
    offer = *pc->kind != AlpnKind::Pair || pc->tls.gate->pairing_window_open();
  }
  if (!offer) {
    pc->wanted_alert = kAlertAccessDenied;
    return 0;
  }
  auto& n = pc->tls.identity->native();
  *certs = const_cast<gnutls_pcert_st*>(&n.pcert);
  *certs_len = 1;
  *key = n.privkey;
  return 0;
}

gnutls_datum_t datum(std::string_view t) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(t.data())),
          static_cast<unsigned>(t.size())};
}

kr_core::Result<gnutls_session_t, std::string> make_session(unsigned role,
                                                            const TlsIdentity::Native& n,
                                                            gnutls_certificate_credentials_t cred) {
  gnutls_session_t s = nullptr;
  int rv =
      gnutls_init(&s, role | GNUTLS_ENABLE_RAWPK | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv == 0) rv = gnutls_priority_set(s, n.priority);
  if (rv == 0) rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
  if (rv != 0) {
    if (s) gnutls_deinit(s);
    return kr_core::Err{std::string(gnutls_strerror(rv))};
  }
  gnutls_session_set_verify_function(s, verify_peer);
  return s;
}

}  // namespace

void install_server_resolver(gnutls_certificate_credentials_t cred) {
  gnutls_certificate_set_retrieve_function3(cred, resolve_certificate);
}

kr_core::Result<std::unique_ptr<TlsSession>, std::string> TlsSession::client(
    const ClientConfig& cfg, const std::function<void(gnutls_session_t)>& offer) {
  const auto& n = cfg.tls.identity->native();
  auto s = make_session(GNUTLS_CLIENT, n, n.client_cred);
  if (!s) return kr_core::Err{s.error()};
  std::unique_ptr<TlsSession> t(new TlsSession());
  t->s_ = *s;
  t->check_.server = false;
  t->check_.tls = cfg.tls;
  t->check_.target = cfg.target;
  t->check_.presented = cfg.presented;
  gnutls_datum_t proto = datum(alpn_text(cfg.target.alpn()));
  int rv = 0;
  if (offer) {
    offer(t->s_);
  } else {
    rv = gnutls_alpn_set_protocols(t->s_, &proto, 1, 0);
  }
  if (rv == 0) rv = gnutls_server_name_set(t->s_, GNUTLS_NAME_DNS, kServerName, 7);
  if (rv != 0) return kr_core::Err{std::string(gnutls_strerror(rv))};
  return t;
}

kr_core::Result<std::unique_ptr<TlsSession>, std::string> TlsSession::server(
    const ServerConfig& cfg) {
  const auto& n = cfg.tls.identity->native();
  auto s = make_session(GNUTLS_SERVER, n, n.server_cred);
  if (!s) return kr_core::Err{s.error()};
  std::unique_ptr<TlsSession> t(new TlsSession());
  t->s_ = *s;
  t->check_.server = true;
  t->check_.tls = cfg.tls;
  gnutls_certificate_server_set_request(t->s_, GNUTLS_CERT_REQUIRE);
  // Preference order: link, files, pair. Not mandatory, so a client with none of them still
  // reaches the certificate choice and is refused there with access_denied.
  gnutls_datum_t protos[] = {datum(kAlpnLink), datum(kAlpnFiles), datum(kAlpnPair)};
  int rv = gnutls_alpn_set_protocols(t->s_, protos, 3, GNUTLS_ALPN_SERVER_PRECEDENCE);
  if (rv != 0) return kr_core::Err{std::string(gnutls_strerror(rv))};
  return t;
}

TlsSession::~TlsSession() {
  if (s_) gnutls_deinit(s_);
}

std::optional<AlpnKind> TlsSession::selected_alpn() const {
  return selected(s_);
}

std::optional<PublicKey> TlsSession::peer_key() const {
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(s_, &n);
  if (!certs || n < 1) return std::nullopt;
  return key_of_spki({certs[0].data, certs[0].size});
}

bool TlsSession::export_material(std::string_view label, std::span<std::uint8_t> out) const {
  return gnutls_prf_rfc5705(s_, label.size(), label.data(), 0, nullptr, out.size(),
                            reinterpret_cast<char*>(out.data())) == 0;
}

}  // namespace kr_link::quic
