#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace kr_link::pair {

// The eight-digit code both people compare after a pairing, below 100,000,000.
struct CheckCode {
  static constexpr std::uint32_t kLimit = 100'000'000;

  std::uint32_t value = 0;

  // Eight digits with leading zeros, a space after the fourth: "1234 5678".
  std::string fmt() const;

  bool operator==(const CheckCode&) const = default;
};

}  // namespace kr_link::pair

template <>
struct fmt::formatter<kr_link::pair::CheckCode> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_link::pair::CheckCode& code, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(code.fmt(), ctx);
  }
};
