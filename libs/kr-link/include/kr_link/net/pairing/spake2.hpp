#pragma once

#include "kr_core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include "kr_link/net/transport_names.hpp"

// SPAKE2 in its symmetric mode over the Ed25519 group: both sides take the same role and give
// the same identity. It is the construction of python-spake2's SPAKE2_Symmetric, byte for byte:
// the blinding point is hashed from the seed "symmetric", the password scalar is HKDF-SHA256 of
// the password, the message is the side byte 'S' and the blinded element, and the key hashes
// the password, the identity, both elements in sorted order and the shared element.
namespace kr_link::net::pairing {

inline constexpr std::size_t kSpakeMessageSize = 33;
inline constexpr std::uint8_t kSpakeSymmetricSide = 0x53;
inline constexpr std::size_t kSpakeEntropySize = 64;

using SpakeMessage = std::array<std::uint8_t, kSpakeMessageSize>;
using SpakeKey = std::array<std::uint8_t, 32>;
using GroupElement = std::array<std::uint8_t, 32>;
using Scalar = std::array<std::uint8_t, 32>;  // little-endian, below the group order

// Why the other side's message was refused.
enum class SpakeRefusal {
  WrongLength,       // not 33 bytes
  WrongSide,         // the first byte is not the symmetric side's
  NotAGroupElement,  // not a canonical point of the prime-order subgroup
  Reflected,         // our own message came back
  Degenerate,        // the shared element would be the identity
};

// One side of one SPAKE2 exchange. The secret scalar and the hashes are wiped on destruction.
class Spake2 {
 public:
  // Starts a side. The secret scalar is `entropy` read as a big-endian number modulo the group
  // order; none for the negligible entropy that reduces to 0.
  static std::optional<Spake2> start(std::span<const std::uint8_t> password,
                                     std::span<const std::uint8_t> identity,
                                     std::span<const std::uint8_t, kSpakeEntropySize> entropy);

  Spake2(Spake2&& other) noexcept;
  Spake2& operator=(Spake2&& other) noexcept;
  Spake2(const Spake2&) = delete;
  Spake2& operator=(const Spake2&) = delete;
  ~Spake2();

  // This side's message for the other side.
  const SpakeMessage& message() const { return message_; }

  // The 32-byte key from the other side's message.
  kr_core::Result<SpakeKey, SpakeRefusal> finish(std::span<const std::uint8_t> inbound) const;

 private:
  Spake2() = default;
  void wipe();

  Scalar secret_{};
  Scalar password_scalar_{};
  std::array<std::uint8_t, 32> password_hash_{};
  std::array<std::uint8_t, 32> identity_hash_{};
  SpakeMessage message_{};
};

// The element that blinds both messages in the symmetric mode, hashed from the seed "symmetric".
const GroupElement& spake_symmetric_point();

// A group element nobody knows the discrete logarithm of, from a seed: HKDF-SHA256 of the seed
// gives a y coordinate, the first y upward that is on the curve gives a point, times 8.
GroupElement spake_arbitrary_element(std::span<const std::uint8_t> seed);

// The password as a scalar: 48 bytes of HKDF-SHA256, big-endian, modulo the group order.
Scalar spake_password_scalar(std::span<const std::uint8_t> password);

// The six ASCII digits of a pairing code, leading zeros kept: SPAKE2's password.
std::array<std::uint8_t, 6> spake_password(std::uint32_t code);

// This side of a pairing: the code's six digits, the pairing identity, and a scalar from the
// system random generator.
Spake2 start_spake(std::uint32_t code);

std::string_view to_string(SpakeRefusal refusal);

}  // namespace kr_link::net::pairing
