#pragma once

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/proto/descriptor.hpp"
#include "kr_core/proto/wire.hpp"
#include "kr_core/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kr_core::msg {

// The two-field message that several pairing frames carry.
struct BytesW {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> extra;

  static const proto::MessageDesc desc;

  static Result<BytesW, WireError> decode(proto::Bytes in);
  // The message alone, without a prefix; each field written only when not empty.
  static std::vector<std::uint8_t> encode(proto::Bytes bytes, proto::Bytes extra);
};

// A received 32-byte value: empty is absent, 32 bytes is the value, anything else is
// BadField "confirm.nonce".
Result<std::optional<std::array<std::uint8_t, 32>>, WireError> to_array32(proto::Bytes in);

}  // namespace kr_core::msg
