#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "kr_core/chord.hpp"

namespace kr_core {

// A problem of korvaned.toml that stops the program from starting.
class SettingsError {
 public:
  enum class Kind : std::uint8_t { Field, PanicEmpty, TooNew };

  // A chord setting that was refused, with its settings key such as "keys.panic".
  static SettingsError field(std::string key, chord::ChordParseError error) {
    SettingsError e(Kind::Field);
    e.key_ = std::move(key);
    e.chord_error_ = std::move(error);
    return e;
  }
  static SettingsError panic_empty() { return SettingsError(Kind::PanicEmpty); }
  static SettingsError too_new(std::uint64_t version) {
    SettingsError e(Kind::TooNew);
    e.version_ = version;
    return e;
  }

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  // Present for Field only.
  const std::optional<chord::ChordParseError>& chord_error() const { return chord_error_; }
  std::uint64_t version() const { return version_; }
  // The sentence for people.
  std::string message() const;

  bool operator==(const SettingsError&) const = default;

 private:
  explicit SettingsError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string key_;
  std::optional<chord::ChordParseError> chord_error_;
  std::uint64_t version_ = 0;
};

}  // namespace kr_core

template <>
struct fmt::formatter<kr_core::SettingsError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::SettingsError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
