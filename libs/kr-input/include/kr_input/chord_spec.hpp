#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "kr_core/chord.hpp"
#include "kr_core/gate/target.hpp"

namespace kr_input {

// One chord to register.
struct ChordSpec {
  kr_core::gate::Target target = kr_core::gate::Target::next();
  std::uint32_t key = 0;       // HID usage page in the low 16 bits, usage id in the high 16 bits
  std::uint8_t modifiers = 0;  // kr_core::chord modifier bits

  static ChordSpec of(kr_core::gate::Target target, const kr_core::chord::KeyChord& chord) {
    return {std::move(target), chord.page | (std::uint32_t{chord.id} << 16), chord.mods};
  }
  kr_core::chord::KeyChord chord() const {
    return {static_cast<std::uint16_t>(key & 0xffff), static_cast<std::uint16_t>(key >> 16),
            modifiers};
  }
  bool operator==(const ChordSpec&) const = default;
};

// Why a chord could not be registered.
class ChordError {
 public:
  enum class Kind : std::uint8_t { Taken, Message, NotBuilt };

  static ChordError taken(kr_core::chord::KeyChord chord) {
    ChordError e(Kind::Taken, {});
    e.chord_ = chord;
    return e;
  }
  static ChordError text(std::string text) { return {Kind::Message, std::move(text)}; }
  static ChordError not_built(std::string what, std::string package) {
    ChordError e(Kind::NotBuilt, std::move(what));
    e.package_ = std::move(package);
    return e;
  }

  Kind kind() const { return kind_; }
  const kr_core::chord::KeyChord& chord() const { return chord_; }
  std::string message() const;

  bool operator==(const ChordError&) const = default;

 private:
  ChordError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::string package_;
  kr_core::chord::KeyChord chord_;
};

}  // namespace kr_input

template <>
struct fmt::formatter<kr_input::ChordError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_input::ChordError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
