#include "kr_link/net/pairing/proof.hpp"

#include "net/pairing/hkdf.hpp"
#include "net/pairing/labels.hpp"

#include <sodium.h>

namespace kr_link::net::pairing {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Secret commitment(const Secret& nonce) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  const auto label = as_bytes(kCommitLabel);
  crypto_hash_sha256_update(&st, label.data(), label.size());
  crypto_hash_sha256_update(&st, nonce.data(), nonce.size());
  Secret out{};
  crypto_hash_sha256_final(&st, out.data());
  return out;
}

Secret confirm_mac(const Secret& spake_key, ConfirmRole role, const kr_core::id::SeatId& joiner,
                   const kr_core::id::SeatId& listener, const Secret& exported) {
  Secret key{};
  hkdf_sha256(as_bytes(kConfirmSalt), spake_key, as_bytes(kConfirmInfo), key);
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  const std::uint8_t role_byte = static_cast<std::uint8_t>(role);
  crypto_auth_hmacsha256_update(&st, &role_byte, 1);
  crypto_auth_hmacsha256_update(&st, joiner.bytes().data(), joiner.bytes().size());
  crypto_auth_hmacsha256_update(&st, listener.bytes().data(), listener.bytes().size());
  crypto_auth_hmacsha256_update(&st, exported.data(), exported.size());
  Secret mac{};
  crypto_auth_hmacsha256_final(&st, mac.data());
  sodium_memzero(key.data(), key.size());
  sodium_memzero(&st, sizeof st);
  return mac;
}

bool macs_equal(const Secret& a, const Secret& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

pair::CheckCode check_code(const kr_core::id::SeatId& joiner, const kr_core::id::SeatId& listener,
                           const Secret& exported, const Secret& joiner_nonce,
                           const Secret& listener_nonce) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  const auto label = as_bytes(kCheckLabel);
  crypto_hash_sha256_update(&st, label.data(), label.size());
  crypto_hash_sha256_update(&st, joiner.bytes().data(), joiner.bytes().size());
  crypto_hash_sha256_update(&st, listener.bytes().data(), listener.bytes().size());
  crypto_hash_sha256_update(&st, exported.data(), exported.size());
  crypto_hash_sha256_update(&st, joiner_nonce.data(), joiner_nonce.size());
  crypto_hash_sha256_update(&st, listener_nonce.data(), listener_nonce.size());
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256_final(&st, digest.data());
  return check_code_from_digest(digest);
}

pair::CheckCode check_code_from_digest(std::span<const std::uint8_t, 32> digest) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | digest[i];
  return pair::CheckCode{static_cast<std::uint32_t>(v % pair::CheckCode::kLimit)};
}

}  // namespace kr_link::net::pairing
