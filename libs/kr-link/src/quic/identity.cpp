#include "kr_link/quic/identity.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "tls_native.hpp"
#include "tls_session.hpp"

namespace kr_link::quic {

std::array<std::uint8_t, kSpkiLen> spki_of(const PublicKey& key) {
  std::array<std::uint8_t, kSpkiLen> out{};
  std::copy(kSpkiPrefix.begin(), kSpkiPrefix.end(), out.begin());
  std::copy(key.begin(), key.end(), out.begin() + kSpkiPrefix.size());
  return out;
}

std::optional<PublicKey> key_of_spki(std::span<const std::uint8_t> cert) {
  if (cert.size() != kSpkiLen) return std::nullopt;
  if (!std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), cert.begin())) return std::nullopt;
  PublicKey k;
  std::copy(cert.begin() + kSpkiPrefix.size(), cert.end(), k.begin());
  return k;
}

PublicKey public_key_of(const Seed& seed) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  PublicKey pk;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  sodium_memzero(sk.data(), sk.size());
  return pk;
}

TlsIdentity::Native::~Native() {
  if (client_cred) gnutls_certificate_free_credentials(client_cred);
  if (server_cred) gnutls_certificate_free_credentials(server_cred);
  if (pcert_set) gnutls_pcert_deinit(&pcert);
  if (privkey) gnutls_privkey_deinit(privkey);
  if (priority) gnutls_priority_deinit(priority);
}

TlsIdentity::~TlsIdentity() = default;

kr_core::Result<std::shared_ptr<const TlsIdentity>, std::string> TlsIdentity::load(
    const Seed& seed) {
  std::shared_ptr<TlsIdentity> id(new TlsIdentity());
  id->key_ = public_key_of(seed);
  id->native_ = std::make_unique<Native>();
  auto& n = *id->native_;
  auto fail = [](int rv) { return kr_core::Err{std::string(gnutls_strerror(rv))}; };

  std::array<std::uint8_t, kPkcs8Len> pkcs8{};
  std::copy(kPkcs8Prefix.begin(), kPkcs8Prefix.end(), pkcs8.begin());
  std::copy(seed.begin(), seed.end(), pkcs8.begin() + kPkcs8Prefix.size());
  auto spki = spki_of(id->key_);
  gnutls_datum_t key_d{pkcs8.data(), static_cast<unsigned>(pkcs8.size())};
  gnutls_datum_t spki_d{spki.data(), static_cast<unsigned>(spki.size())};

  int rv = gnutls_priority_init(&n.priority, kPriority, nullptr);
  if (rv == 0) rv = gnutls_privkey_init(&n.privkey);
  if (rv == 0)
    rv = gnutls_privkey_import_x509_raw(n.privkey, &key_d, GNUTLS_X509_FMT_DER, nullptr, 0);
  if (rv == 0) {
    rv = gnutls_pcert_import_rawpk_raw(&n.pcert, &spki_d, GNUTLS_X509_FMT_DER, 0, 0);
    n.pcert_set = rv == 0;
  }
  if (rv == 0) rv = gnutls_certificate_allocate_credentials(&n.client_cred);
  if (rv == 0)
    rv = gnutls_certificate_set_rawpk_key_mem(n.client_cred, &spki_d, &key_d, GNUTLS_X509_FMT_DER,
                                              nullptr, 0, nullptr, 0, 0);
  if (rv == 0) rv = gnutls_certificate_allocate_credentials(&n.server_cred);
  if (rv == 0)
    rv = gnutls_certificate_set_rawpk_key_mem(n.server_cred, &spki_d, &key_d, GNUTLS_X509_FMT_DER,
                                              nullptr, 0, nullptr, 0, 0);
  sodium_memzero(pkcs8.data(), pkcs8.size());
  if (rv < 0) return fail(rv);
  install_server_resolver(n.server_cred);
  return std::shared_ptr<const TlsIdentity>(std::move(id));
}

}  // namespace kr_link::quic
