#pragma once
// This computer's identity as TLS presents it: an Ed25519 key pair, shown to the other side as a
// raw public key (a 44-byte SubjectPublicKeyInfo) instead of a certificate.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kr_core/result.hpp"

namespace kr_link::quic {

using PublicKey = std::array<std::uint8_t, 32>;
using Seed = std::array<std::uint8_t, 32>;

// DER SubjectPublicKeyInfo of an Ed25519 key, before the 32 key bytes.
inline constexpr std::array<std::uint8_t, 12> kSpkiPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                             0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
// PKCS#8 version 1 Ed25519 private key, before the 32 seed bytes.
inline constexpr std::array<std::uint8_t, 16> kPkcs8Prefix = {
    0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
inline constexpr std::size_t kSpkiLen = 44;
inline constexpr std::size_t kPkcs8Len = 48;

std::array<std::uint8_t, kSpkiLen> spki_of(const PublicKey& key);
// The key inside a presented certificate: exactly 44 bytes beginning with the prefix.
std::optional<PublicKey> key_of_spki(std::span<const std::uint8_t> cert);
// The Ed25519 public key of a seed.
PublicKey public_key_of(const Seed& seed);

// The loaded signing key and its raw public key, shared by every connection of the link.
class TlsIdentity {
 public:
  // Loads the key from the seed; the PKCS#8 form is wiped once the TLS library holds the key.
  // An error is the TLS library's text.
  static kr_core::Result<std::shared_ptr<const TlsIdentity>, std::string> load(const Seed& seed);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  const PublicKey& public_key() const { return key_; }

  struct Native;  // the TLS library's objects, for the TLS session code
  const Native& native() const { return *native_; }

 private:
  TlsIdentity() = default;
  PublicKey key_{};
  std::unique_ptr<Native> native_;
};

}  // namespace kr_link::quic
