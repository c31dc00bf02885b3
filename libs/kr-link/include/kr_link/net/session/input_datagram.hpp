#pragma once
// Reading pointer input datagrams. The first byte is the channel; each channel has one exact
// length (the layouts are those of kr_link::encode_datagram). Fields the engine gives a closed
// set of values are narrowed to it; the words are carried as raw bits.

#include <span>

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/result.hpp"
#include "kr_link/link_items.hpp"
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::session {

// Checks the channel and the exact length, then reads the fields: on channel 1 only bit 0 of
// byte 1 counts and byte 2 keeps 1 or 2 (else 0); on channel 2 byte 1 holds the flag (bit 0)
// and the optional yes/no (bit 1 present, bit 2 its value), byte 2 keeps 1 to 4 and byte 3
// keeps 1 to 3 (else 0).
kr_core::Result<InputDatagram, kr_core::msg::WireError> decode_datagram(
    std::span<const std::uint8_t> bytes);

}  // namespace kr_link::net::session
