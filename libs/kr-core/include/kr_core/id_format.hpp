#pragma once
// Display forms for fmt: a seat id shows as its fingerprint, a seat name as its text, a refusal as
// its sentence. Kept apart from kr_core/id.hpp, which many headers include, so that they do not
// parse fmt.

#include <fmt/format.h>

#include <string_view>

#include "kr_core/id.hpp"

template <>
struct fmt::formatter<kr_core::id::SeatId> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::id::SeatId& id, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(id.fingerprint(), ctx);
  }
};
template <>
struct fmt::formatter<kr_core::id::SeatName> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::id::SeatName& name, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(name.view(), ctx);
  }
};
template <>
struct fmt::formatter<kr_core::id::SeatNameError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kr_core::id::SeatNameError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
