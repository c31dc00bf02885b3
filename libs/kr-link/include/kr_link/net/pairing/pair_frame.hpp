#pragma once

#include "kr_core/platform.hpp"
#include "kr_link/pair/pair_error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include "kr_link/net/transport_names.hpp"

namespace kr_link::net::pairing {

// The four frames of a pairing stream, as both sides read and write them.
struct Pake {
  static constexpr std::uint32_t kKind = 32;
  std::vector<std::uint8_t> msg;                       // the SPAKE2 message
  std::optional<std::array<std::uint8_t, 32>> commit;  // the listening side's commitment
  bool operator==(const Pake&) const = default;
};
struct Confirm {
  static constexpr std::uint32_t kKind = 33;
  std::array<std::uint8_t, 32> mac{};
  std::optional<std::array<std::uint8_t, 32>> nonce;
  bool operator==(const Confirm&) const = default;
};
struct PairHello {
  static constexpr std::uint32_t kKind = 34;
  std::string seat_name;
  kr_core::Platform platform = kr_core::Platform::Other;
  bool operator==(const PairHello&) const = default;
};
struct PairFailed {
  static constexpr std::uint32_t kKind = 35;
  pair::PairFailReason reason = pair::PairFailReason::Other;
  bool operator==(const PairFailed&) const = default;
};

using PairFrame = std::variant<Pake, Confirm, PairHello, PairFailed>;

}  // namespace kr_link::net::pairing
