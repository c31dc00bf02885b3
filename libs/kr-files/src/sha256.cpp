#include "kr_files/sha256.hpp"

#include <gnutls/crypto.h>

#include <stdexcept>
#include <string>

namespace kr_files {

Sha256::Sha256() {
  gnutls_hash_hd_t h = nullptr;
  int rc = gnutls_hash_init(&h, GNUTLS_DIG_SHA256);
  if (rc < 0) throw std::runtime_error(std::string("SHA-256 cannot start: ") + gnutls_strerror(rc));
  state_ = h;
}

Sha256::~Sha256() {
  if (state_) gnutls_hash_deinit(static_cast<gnutls_hash_hd_t>(state_), nullptr);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // gnutls_hash takes a size_t length; it fails only for a bad handle
  if (!bytes.empty())
    gnutls_hash(static_cast<gnutls_hash_hd_t>(state_), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
  Digest d{};
  gnutls_hash_output(static_cast<gnutls_hash_hd_t>(state_), d.data());
  return d;
}

}  // namespace kr_files
