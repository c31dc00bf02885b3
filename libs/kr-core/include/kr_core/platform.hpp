#pragma once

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
