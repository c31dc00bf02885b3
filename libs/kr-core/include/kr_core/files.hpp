#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kr_core::files {

// The id of one file offer between two seats.
class OfferId {
 public:
  static constexpr std::size_t kSize = 16;
  using Bytes = std::array<std::uint8_t, kSize>;

  OfferId() = default;
  explicit constexpr OfferId(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const { return bytes_; }

  // 32 lower-case hex digits, byte 0 first.
  std::string to_hex() const;
  // Exactly 32 hex digits of either case, nothing around them; else no id.
  static std::optional<OfferId> from_hex(std::string_view text);

  auto operator<=>(const OfferId&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace kr_core::files
