#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kr_core/result.hpp"

namespace kr_core {

// Why an alias text was refused.
enum class AliasError : std::uint8_t { TooLong, Control };

// The sentence for people.
std::string message(AliasError error);

// A second name that the user gives a seat: at most 64 bytes, trimmed, without control
// characters, never empty.
class Alias {
 public:
  static constexpr std::size_t kMaxBytes = 64;

  // Trims white space; the empty result is no alias (it removes one).
  static Result<std::optional<Alias>, AliasError> parse(std::string_view text);
  // An absent text is no alias.
  static Result<std::optional<Alias>, AliasError> parse(std::optional<std::string_view> text);

  const std::string& str() const { return text_; }

  auto operator<=>(const Alias&) const = default;

 private:
  explicit Alias(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Why an alias cannot be given, with the name it clashes with.
class AliasClash {
 public:
  enum class Kind : std::uint8_t { TakenName, TakenAlias };

  // The alias is another computer's seat name.
  static AliasClash taken_name(std::string seat) { return {Kind::TakenName, std::move(seat)}; }
  // The alias is already another computer's alias; carries that computer's seat name.
  static AliasClash taken_alias(std::string seat) { return {Kind::TakenAlias, std::move(seat)}; }

  Kind kind() const { return kind_; }
  const std::string& seat() const { return seat_; }
  std::string message() const;

  bool operator==(const AliasClash&) const = default;

 private:
  AliasClash(Kind kind, std::string seat) : kind_(kind), seat_(std::move(seat)) {}
  Kind kind_;
  std::string seat_;
};

}  // namespace kr_core

template <>
struct fmt::formatter<kr_core::AliasError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(kr_core::AliasError e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(kr_core::message(e), ctx);
  }
};
template <>
struct fmt::formatter<kr_core::AliasClash> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::AliasClash& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
