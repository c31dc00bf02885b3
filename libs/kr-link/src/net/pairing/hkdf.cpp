#include "net/pairing/hkdf.hpp"

#include <gnutls/crypto.h>
#include <sodium.h>

#include <array>
#include <stdexcept>

namespace kr_link::net::pairing {

void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  constexpr std::size_t kHashLen = 32;
  if (out.size() > 255 * kHashLen) throw std::logic_error("HKDF output longer than 8160 bytes");

  // An absent salt is a string of zeros; passed as such, since the library's handling of an
  // empty one is not promised.
  static constexpr std::array<std::uint8_t, kHashLen> kZeroSalt{};
  if (salt.empty()) salt = kZeroSalt;
  // The library takes non-const data pointers but only reads them. An empty input still
  // gets a valid pointer.
  static constexpr std::uint8_t kNothing = 0;
  auto datum = [](std::span<const std::uint8_t> s) {
    return gnutls_datum_t{const_cast<unsigned char*>(s.empty() ? &kNothing : s.data()),
                          static_cast<unsigned int>(s.size())};
  };
  const gnutls_datum_t salt_d = datum(salt);
  const gnutls_datum_t ikm_d = datum(ikm);
  const gnutls_datum_t info_d = datum(info);

  std::array<std::uint8_t, kHashLen> prk{};
  if (gnutls_hkdf_extract(GNUTLS_MAC_SHA256, &ikm_d, &salt_d, prk.data()) < 0) {
    throw std::runtime_error("HKDF extract failed in the TLS library");
  }
  const gnutls_datum_t prk_d{prk.data(), static_cast<unsigned int>(prk.size())};
  const int expanded =
      out.empty() ? 0
                  : gnutls_hkdf_expand(GNUTLS_MAC_SHA256, &prk_d, &info_d, out.data(), out.size());
  sodium_memzero(prk.data(), prk.size());
  if (expanded < 0) throw std::runtime_error("HKDF expand failed in the TLS library");
}

}  // namespace kr_link::net::pairing
