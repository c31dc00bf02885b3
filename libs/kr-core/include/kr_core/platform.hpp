#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace kr_core {

// A seat's operating system as the wire names it.
enum class Platform : std::uint8_t { Macos, Linux, Windows, Android, Ios, Other };

// The text form: macos, linux, windows, android, ios or other.
std::string_view to_text(Platform platform);
// Exact texts only; every other text (other case, white space, empty) reads as Other.
Platform parse_platform(std::string_view text);

}  // namespace kr_core

// Display form: the text form, padded and aligned as the format asks.
template <>
struct fmt::formatter<kr_core::Platform> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(kr_core::Platform platform, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(kr_core::to_text(platform), ctx);
  }
};
