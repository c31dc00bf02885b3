#pragma once
// A key record on the key stream: 32 bytes, little-endian. The engine gives the fields their
// meaning; the link checks only that the key is one a computer can type.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::session {

inline constexpr std::size_t kKeyRecordBytes = 32;

// Buttons a key record may name on the button page (kr_core::keys::kPageButton).
inline constexpr std::uint16_t kMaxButtonUsage = 16;

// Appends the 32 wire bytes, reserved ones zero.
void encode_key_record(const KeyRecord& record, std::vector<std::uint8_t>& out);

// Reads exactly 32 bytes; BadField "key_record.usage" for a page or usage outside the rule.
kr_core::Result<KeyRecord, kr_core::msg::WireError> decode_key_record(
    std::span<const std::uint8_t, kKeyRecordBytes> bytes);

}  // namespace kr_link::net::session
