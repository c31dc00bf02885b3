#pragma once

#include "kr_core/id.hpp"
#include "kr_link/pair/check_code.hpp"

#include <array>
#include <cstdint>
#include <span>
#include "kr_link/net/transport_names.hpp"

// The values that bind a pairing to its code, its two computers and its TLS connection.
namespace kr_link::net::pairing {

using Secret = std::array<std::uint8_t, 32>;

// Which side a confirmation MAC comes from; the byte that starts what it covers.
enum class ConfirmRole : std::uint8_t { Joiner = 0x01, Listener = 0x02 };

// SHA-256 of the commitment label and the listening side's nonce.
Secret commitment(const Secret& nonce);

// HMAC-SHA256, keyed by HKDF-SHA256 of the SPAKE2 key, over the role byte, the joiner's key,
// the listener's key and the exported secret (97 bytes).
Secret confirm_mac(const Secret& spake_key, ConfirmRole role, const kr_core::id::SeatId& joiner,
                   const kr_core::id::SeatId& listener, const Secret& exported);

// Compares two MACs over all 32 bytes, without stopping at the first difference.
bool macs_equal(const Secret& a, const Secret& b);

// SHA-256 of the check label, both keys, the exported secret and both nonces (181 bytes),
// reduced to eight digits.
pair::CheckCode check_code(const kr_core::id::SeatId& joiner, const kr_core::id::SeatId& listener,
                           const Secret& exported, const Secret& joiner_nonce,
                           const Secret& listener_nonce);

// The first 8 bytes of a digest as a big-endian number, modulo 100,000,000.
pair::CheckCode check_code_from_digest(std::span<const std::uint8_t, 32> digest);

}  // namespace kr_link::net::pairing
