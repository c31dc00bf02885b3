#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"

namespace kr_core::id {

// Why a seat key or a seat name was refused.
class SeatNameError {
 public:
  enum class Kind : std::uint8_t { NotAKey, BadName, Reserved };

  static SeatNameError not_a_key() { return SeatNameError(Kind::NotAKey, {}); }
  static SeatNameError bad_name(std::string text) { return {Kind::BadName, std::move(text)}; }
  static SeatNameError reserved(std::string text) { return {Kind::Reserved, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The refused text (empty for NotAKey).
  const std::string& text() const { return text_; }
  // The sentence for people.
  std::string message() const;

  bool operator==(const SeatNameError&) const = default;

 private:
  SeatNameError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A seat's identity: its 32-byte Ed25519 public key. Ordered by its bytes, byte 0 first.
class SeatId {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<std::uint8_t, kSize>;

  SeatId() = default;  // all zero
  explicit constexpr SeatId(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const { return bytes_; }

  // 64 lower-case hex digits, byte 0 first.
  std::string to_hex() const;
  // Exactly 64 hex digits of either case, white space around them allowed; else NotAKey.
  static Result<SeatId, SeatNameError> from_hex(std::string_view text);
  // The first 16 hex digits in four groups of four joined by "-": how people see a seat.
  std::string fingerprint() const;
  // "SeatId(<fingerprint>)".
  std::string debug() const;

  auto operator<=>(const SeatId&) const = default;

 private:
  Bytes bytes_{};
};

// A seat's name: 1 to 32 bytes of a-z, 0-9 and "-", not beginning with "-", and none of the
// words the command line uses. Every value satisfies these rules.
class SeatName {
 public:
  static constexpr std::size_t kMaxLen = 32;
  // Words the command line gives a meaning of their own.
  static constexpr std::array<std::string_view, 7> kReserved = {"next",      "home", "this", "none",
                                                                "bluetooth", "all",  "own"};

  static Result<SeatName, SeatNameError> parse(std::string_view text);
  // Same rules; the text's storage is taken over or released in every case.
  static Result<SeatName, SeatNameError> parse(std::string&& text);
  static Result<SeatName, SeatNameError> parse(const char* text) {
    return parse(std::string_view(text));
  }
  // A valid name made from any text, as a rule the host name; never fails.
  static SeatName from_host(std::string_view host);

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  // `SeatName("seat")`.
  std::string debug() const;

  auto operator<=>(const SeatName&) const = default;

 private:
  explicit SeatName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace kr_core::id
