#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kr_link::pair {

// The six-digit pairing code a pairing window shows, 0 to 999,999.
struct PairCode {
  static constexpr std::uint32_t kLimit = 1'000'000;
  // The largest multiple of the limit below 2^32: random values from here up are drawn again,
  // so that every code is equally likely.
  static constexpr std::uint32_t kDrawCeiling = 4'294'000'000;

  std::uint32_t value = 0;

  // The code a 32-bit random value gives, or none when the value must be drawn again.
  static std::optional<PairCode> from_random(std::uint32_t random);
  // A fresh code from the system random generator.
  static PairCode draw();

  // Six digits with leading zeros, a space after the third: "042 917".
  std::string fmt() const;

  bool operator==(const PairCode&) const = default;
};

}  // namespace kr_link::pair

template <>
struct fmt::formatter<kr_link::pair::PairCode> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_link::pair::PairCode& code, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(code.fmt(), ctx);
  }
};
