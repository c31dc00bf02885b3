#include "kr_core/platform.hpp"

#include <array>
#include <utility>

namespace kr_core {

namespace {

constexpr std::array<std::pair<Platform, std::string_view>, 6> kTexts = {{
    {Platform::Macos, "macos"},
    {Platform::Linux, "linux"},
    {Platform::Windows, "windows"},
    {Platform::Android, "android"},
    {Platform::Ios, "ios"},
    {Platform::Other, "other"},
}};

}  // namespace

std::string_view to_text(Platform platform) {
  for (const auto& [p, text] : kTexts) {
    if (p == platform) return text;
  }
  return "other";
}

Platform parse_platform(std::string_view text) {
  for (const auto& [p, t] : kTexts) {
    if (t == text) return p;
  }
  return Platform::Other;
}

}  // namespace kr_core
