#include "kr_link/net/pairing/spake2.hpp"

#include "kr_sys/random.hpp"
#include "net/pairing/hkdf.hpp"
#include "net/pairing/labels.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kr_link::net::pairing {
namespace {

using Bytes = std::span<const std::uint8_t>;

Bytes as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kPasswordInfo = "SPAKE2 pw";
constexpr std::string_view kElementInfo = "SPAKE2 arbitrary element";
constexpr std::string_view kSymmetricSeed = "symmetric";
constexpr std::size_t kOversized = 32 + 16;  // extra 128 bits keep the reduction unbiased

// A big-endian number of at most 64 bytes, reduced modulo the group order L.
Scalar reduce_big_endian(Bytes be) {
  std::array<std::uint8_t, 64> le{};
  std::reverse_copy(be.begin(), be.end(), le.begin());
  Scalar out{};
  crypto_core_ed25519_scalar_reduce(out.data(), le.data());
  sodium_memzero(le.data(), le.size());
  return out;
}

// Field arithmetic modulo p = 2^255 - 19 on four 64-bit little-endian limbs, only as far as
// hashing to a point needs it.
using Limbs = std::array<std::uint64_t, 4>;
constexpr Limbs kP = {0xffffffffffffffedULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL,
                      0x7fffffffffffffffULL};

bool at_least_p(const Limbs& a) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != kP[i]) return a[i] > kP[i];
  }
  return true;
}

void subtract_p(Limbs& a) {
  unsigned __int128 borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned __int128 d = static_cast<unsigned __int128>(a[i]) - kP[i] - borrow;
    a[i] = static_cast<std::uint64_t>(d);
    borrow = (d >> 64) & 1;
  }
}

// Adds a small value (below 2^70) into the limbs; answers the carry out of the top limb.
std::uint64_t add_small(Limbs& a, unsigned __int128 v) {
  unsigned __int128 carry = v;
  for (int i = 0; i < 4; ++i) {
    const unsigned __int128 s =
        static_cast<unsigned __int128>(a[i]) + static_cast<std::uint64_t>(carry);
    a[i] = static_cast<std::uint64_t>(s);
    carry = (carry >> 64) + (s >> 64);
  }
  return static_cast<std::uint64_t>(carry);
}

// Folds the bits at and above 2^255 back in (2^255 = 19 mod p) until the value is below p.
void normalise(Limbs& a, std::uint64_t above_256) {
  for (;;) {
    const unsigned __int128 top = (static_cast<unsigned __int128>(above_256) << 1) | (a[3] >> 63);
    if (top == 0) break;
    a[3] &= 0x7fffffffffffffffULL;
    above_256 = add_small(a, top * 19);
  }
  while (at_least_p(a)) subtract_p(a);
}

// A 48-byte big-endian number modulo p.
Limbs reduce_mod_p(Bytes be48) {
  // value = hi * 2^256 + lo, and 2^256 = 38 mod p.
  Limbs lo{};
  for (int i = 0; i < 32; ++i) {
    lo[i / 8] |= static_cast<std::uint64_t>(be48[47 - i]) << (8 * (i % 8));
  }
  unsigned __int128 hi = 0;
  for (int i = 0; i < 16; ++i) hi = (hi << 8) | be48[i];
  // hi * 38 is below 2^134: its low part goes into limb 0, its high part into limb 1.
  const unsigned __int128 m0 = static_cast<unsigned __int128>(static_cast<std::uint64_t>(hi)) * 38;
  const unsigned __int128 m1 =
      static_cast<unsigned __int128>(static_cast<std::uint64_t>(hi >> 64)) * 38;
  unsigned __int128 s = static_cast<unsigned __int128>(lo[0]) + static_cast<std::uint64_t>(m0);
  lo[0] = static_cast<std::uint64_t>(s);
  unsigned __int128 carry = (s >> 64) + (m0 >> 64);
  s = static_cast<unsigned __int128>(lo[1]) + static_cast<std::uint64_t>(m1) + carry;
  lo[1] = static_cast<std::uint64_t>(s);
  carry = (s >> 64) + (m1 >> 64);
  for (int i = 2; i < 4; ++i) {
    s = static_cast<unsigned __int128>(lo[i]) + carry;
    lo[i] = static_cast<std::uint64_t>(s);
    carry = s >> 64;
  }
  normalise(lo, static_cast<std::uint64_t>(carry));
  return lo;
}

GroupElement encode_y(const Limbs& y) {
  GroupElement out{};
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(y[i / 8] >> (8 * (i % 8)));
  return out;  // sign bit 0: the point with the even x
}

const std::uint8_t kIdentityElement[32] = {1};

}  // namespace

GroupElement spake_arbitrary_element(std::span<const std::uint8_t> seed) {
  std::array<std::uint8_t, kOversized> h{};
  hkdf_sha256({}, seed, as_bytes(kElementInfo), h);
  Limbs y = reduce_mod_p(h);
  for (;;) {
    const GroupElement p = encode_y(y);
    // Doubling three times multiplies by the cofactor 8, which lands any curve point in the
    // prime-order subgroup; the addition accepts points outside it.
    GroupElement p8 = p;
    bool on_curve = true;
    for (int i = 0; i < 3 && on_curve; ++i) {
      on_curve = crypto_core_ed25519_add(p8.data(), p8.data(), p8.data()) == 0;
    }
    if (on_curve && crypto_core_ed25519_is_valid_point(p8.data()) == 1) return p8;
    normalise(y, add_small(y, 1));
  }
}

const GroupElement& spake_symmetric_point() {
  static const GroupElement point = spake_arbitrary_element(as_bytes(kSymmetricSeed));
  return point;
}

Scalar spake_password_scalar(std::span<const std::uint8_t> password) {
  std::array<std::uint8_t, kOversized> h{};
  hkdf_sha256({}, password, as_bytes(kPasswordInfo), h);
  Scalar s = reduce_big_endian(h);
  sodium_memzero(h.data(), h.size());
  return s;
}

std::array<std::uint8_t, 6> spake_password(std::uint32_t code) {
  std::array<std::uint8_t, 6> digits{};
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<std::uint8_t>('0' + code % 10);
    code /= 10;
  }
  return digits;
}

std::optional<Spake2> Spake2::start(std::span<const std::uint8_t> password,
                                    std::span<const std::uint8_t> identity,
                                    std::span<const std::uint8_t, kSpakeEntropySize> entropy) {
  Spake2 s;
  s.secret_ = reduce_big_endian(entropy);
  GroupElement own{};
  if (crypto_scalarmult_ed25519_base_noclamp(own.data(), s.secret_.data()) != 0) {
    return std::nullopt;  // the scalar reduced to 0
  }
  s.password_scalar_ = spake_password_scalar(password);
  GroupElement blind{};
  if (crypto_scalarmult_ed25519_noclamp(blind.data(), s.password_scalar_.data(),
                                        spake_symmetric_point().data()) != 0 ||
      crypto_core_ed25519_add(s.message_.data() + 1, own.data(), blind.data()) != 0) {
    throw std::logic_error("SPAKE2 password scalar is 0");
  }
  s.message_[0] = kSpakeSymmetricSide;
  crypto_hash_sha256(s.password_hash_.data(), password.data(), password.size());
  crypto_hash_sha256(s.identity_hash_.data(), identity.data(), identity.size());
  sodium_memzero(own.data(), own.size());
  return s;
}

Spake2::Spake2(Spake2&& other) noexcept
    : secret_(other.secret_),
      password_scalar_(other.password_scalar_),
      password_hash_(other.password_hash_),
      identity_hash_(other.identity_hash_),
      message_(other.message_) {
  other.wipe();
}

Spake2& Spake2::operator=(Spake2&& other) noexcept {
  if (this != &other) {
    secret_ = other.secret_;
    password_scalar_ = other.password_scalar_;
    password_hash_ = other.password_hash_;
    identity_hash_ = other.identity_hash_;
    message_ = other.message_;
    other.wipe();
  }
  return *this;
}

Spake2::~Spake2() {
  wipe();
}

void Spake2::wipe() {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(password_scalar_.data(), password_scalar_.size());
  sodium_memzero(password_hash_.data(), password_hash_.size());
  sodium_memzero(identity_hash_.data(), identity_hash_.size());
}

kr_core::Result<SpakeKey, SpakeRefusal> Spake2::finish(
    std::span<const std::uint8_t> inbound) const {
  using kr_core::Err;
  if (inbound.size() != kSpakeMessageSize) return Err{SpakeRefusal::WrongLength};
  if (inbound[0] != kSpakeSymmetricSide) return Err{SpakeRefusal::WrongSide};
  const std::uint8_t* theirs = inbound.data() + 1;
  const std::uint8_t* ours = message_.data() + 1;
  if (crypto_core_ed25519_is_valid_point(theirs) != 1) return Err{SpakeRefusal::NotAGroupElement};
  if (std::equal(theirs, theirs + 32, ours)) return Err{SpakeRefusal::Reflected};

  // K = (theirs - S * pw) * secret
  Scalar negated{};
  crypto_core_ed25519_scalar_negate(negated.data(), password_scalar_.data());
  GroupElement unblind{}, unblinded{}, shared{};
  const bool ok =
      crypto_scalarmult_ed25519_noclamp(unblind.data(), negated.data(),
                                        spake_symmetric_point().data()) == 0 &&
      crypto_core_ed25519_add(unblinded.data(), theirs, unblind.data()) == 0 &&
      crypto_scalarmult_ed25519_noclamp(shared.data(), secret_.data(), unblinded.data()) == 0 &&
      !std::equal(shared.begin(), shared.end(), kIdentityElement);
  sodium_memzero(negated.data(), negated.size());
  sodium_memzero(unblinded.data(), unblinded.size());
  if (!ok) {
    sodium_memzero(shared.data(), shared.size());
    return Err{SpakeRefusal::Degenerate};
  }

  // The messages are hashed in sorted order, since neither side is first.
  const bool ours_first = std::lexicographical_compare(ours, ours + 32, theirs, theirs + 32);
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, password_hash_.data(), password_hash_.size());
  crypto_hash_sha256_update(&st, identity_hash_.data(), identity_hash_.size());
  crypto_hash_sha256_update(&st, ours_first ? ours : theirs, 32);
  crypto_hash_sha256_update(&st, ours_first ? theirs : ours, 32);
  crypto_hash_sha256_update(&st, shared.data(), shared.size());
  SpakeKey key{};
  crypto_hash_sha256_final(&st, key.data());
  sodium_memzero(shared.data(), shared.size());
  sodium_memzero(&st, sizeof st);
  return key;
}

Spake2 start_spake(std::uint32_t code) {
  const auto password = spake_password(code);
  const auto identity = as_bytes(kSpakeIdentity);
  for (;;) {
    std::array<std::uint8_t, kSpakeEntropySize> entropy{};
    kr_sys::fill_random(entropy);
    auto s = Spake2::start(password, identity, entropy);
    sodium_memzero(entropy.data(), entropy.size());
    if (s) return std::move(*s);
  }
}

std::string_view to_string(SpakeRefusal refusal) {
  switch (refusal) {
    case SpakeRefusal::WrongLength:
      return "the SPAKE2 message is not 33 bytes";
    case SpakeRefusal::WrongSide:
      return "the SPAKE2 message is not from a symmetric side";
    case SpakeRefusal::NotAGroupElement:
      return "the SPAKE2 message holds no element of the group";
    case SpakeRefusal::Reflected:
      return "the SPAKE2 message is this side's own";
    case SpakeRefusal::Degenerate:
      return "the SPAKE2 message gives no shared element";
  }
  return "the SPAKE2 message was refused";
}

}  // namespace kr_link::net::pairing
