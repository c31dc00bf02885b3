#include "kr_link/quic/pairing/hkdf.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kr_link::quic::pairing {

void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  constexpr std::size_t kHashLen = crypto_auth_hmacsha256_BYTES;
  if (out.size() > 255 * kHashLen) throw std::logic_error("HKDF output longer than 8160 bytes");

  // An absent salt is a string of zeros (RFC 5869 section 2.2).
  static constexpr std::array<std::uint8_t, kHashLen> kZeroSalt{};
  if (salt.empty()) salt = kZeroSalt;
  std::array<std::uint8_t, kHashLen> prk{};
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, salt.data(), salt.size());
  crypto_auth_hmacsha256_update(&st, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&st, prk.data());

  std::array<std::uint8_t, kHashLen> block{};
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    if (counter > 1) crypto_auth_hmacsha256_update(&st, block.data(), block.size());
    crypto_auth_hmacsha256_update(&st, info.data(), info.size());
    crypto_auth_hmacsha256_update(&st, &counter, 1);
    crypto_auth_hmacsha256_final(&st, block.data());
    const std::size_t n = std::min(kHashLen, out.size() - done);
    std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  sodium_memzero(prk.data(), prk.size());
  sodium_memzero(block.data(), block.size());
  sodium_memzero(&st, sizeof st);
}

}  // namespace kr_link::quic::pairing
