#pragma once
// Display form for fmt: the platform's text form, padded and aligned as the format asks. Kept apart
// from kr_core/platform.hpp, which many headers include, so that they do not parse fmt.

#include <fmt/format.h>

#include <string_view>

#include "kr_core/platform.hpp"

template <>
struct fmt::formatter<kr_core::Platform> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(kr_core::Platform platform, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(kr_core::to_text(platform), ctx);
  }
};
