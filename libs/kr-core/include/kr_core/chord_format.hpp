#pragma once
// Display forms for fmt: a chord as its text form, a refusal as its sentence. Kept apart from
// kr_core/chord.hpp, which many headers include, so that they do not parse fmt.

#include <fmt/format.h>

#include <string_view>

#include "kr_core/chord.hpp"

template <>
struct fmt::formatter<kr_core::chord::KeyChord> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::chord::KeyChord& chord, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(chord.to_text(), ctx);
  }
};
template <>
struct fmt::formatter<kr_core::chord::ChordParseError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::chord::ChordParseError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
