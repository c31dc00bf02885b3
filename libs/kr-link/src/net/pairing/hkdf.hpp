#pragma once

#include <cstdint>
#include <span>
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::pairing {

// HKDF-SHA256 (RFC 5869): extract with `salt` (empty means 32 zero bytes), then expand with
// `info` into `out`, at most 255 * 32 bytes.
void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace kr_link::net::pairing
