#pragma once

#include "kr_core/msg/wire_error.hpp"
#include "kr_core/proto/descriptor.hpp"
#include "kr_core/proto/wire.hpp"
#include "kr_core/result.hpp"

#include <cstdint>
#include <vector>

namespace kr_core::msg {

// The wrapper every control frame carries: which message `body` holds, and that message's bytes.
struct Envelope {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> body;

  static const proto::MessageDesc desc;

  static Result<Envelope, WireError> decode(proto::Bytes in);
  // The complete frame: the varint length, then the envelope. No limit applies when sending.
  static std::vector<std::uint8_t> encode_framed(std::uint32_t kind, proto::Bytes body);
};

}  // namespace kr_core::msg
