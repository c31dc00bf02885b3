#pragma once

#include "kr_core/msg/frame.hpp"
#include "kr_core/msg/wire_error.hpp"
#include "kr_core/result.hpp"
#include "kr_link/net/pairing/pair_frame.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// Pairing frames on the wire: a varint length, then the envelope of the control frames whose
// kind is 32 to 35 and whose body is the frame's own message.
namespace kr_link::net::pairing {

inline constexpr std::size_t kPairFrameLimit = 1024;
inline constexpr std::string_view kPairFrame = "pairing frame";

// The whole frame, length prefix included. Texts are cut to 200 bytes.
std::vector<std::uint8_t> encode_pair_frame(const PairFrame& frame);

// The next frame at the front of `buffer`, nothing while it is incomplete; a declared length
// above 1024 bytes is refused from the prefix alone.
kr_core::Result<std::optional<kr_core::msg::Frame>, kr_core::msg::WireError> read_pair_frame_len(
    kr_core::msg::Bytes buffer);

// A frame's envelope (what follows the length).
kr_core::Result<PairFrame, kr_core::msg::WireError> decode_pair_frame(kr_core::msg::Bytes body);

}  // namespace kr_link::net::pairing
