#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"

namespace kr_core {

// A text that is no Bluetooth address, kept exactly as passed so that the caller can quote it.
class BtAddrError {
 public:
  explicit BtAddrError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  bool operator==(const BtAddrError&) const = default;

 private:
  std::string text_;
};

// A Bluetooth device address; byte 0 is the pair written first.
class BtAddr {
 public:
  static constexpr std::size_t kSize = 6;
  using Bytes = std::array<std::uint8_t, kSize>;

  BtAddr() = default;
  explicit constexpr BtAddr(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const { return bytes_; }

  // Six pairs of hex digits of either case, separated by ":" or "-" (mixed allowed) or not at
  // all, with white space around them allowed.
  static Result<BtAddr, BtAddrError> parse(std::string_view text);
  // "AA:BB:CC:DD:EE:FF": upper-case pairs joined by ":"; also the display form.
  std::string to_text() const;

  auto operator<=>(const BtAddr&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace kr_core
