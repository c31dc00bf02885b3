#include "render/numbers.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace korvane::render {
namespace {

constexpr std::uint64_t kBytesShownBelow = 1000;
constexpr double kDecimalStep = 1000.0;
constexpr double kOneDecimalBelow = 10.0;
constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};

}  // namespace

std::string duration_text(std::uint64_t s) {
  if (s < 60) return fmt::format("{} s", s);
  const std::uint64_t m = s / 60;
  const std::uint64_t r = s % 60;
  if (r != 0) return fmt::format("{} min {} s", m, r);
  return fmt::format("{} min", m);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < kBytesShownBelow) return fmt::format("{} bytes", bytes);
  double x = static_cast<double>(bytes) / kDecimalStep;
  std::size_t unit = 0;
  while (x >= kDecimalStep && unit + 1 < kUnits.size()) {
    x /= kDecimalStep;
    ++unit;
  }
  if (x < kOneDecimalBelow) return fmt::format("{:.1f} {}", x, kUnits[unit]);
  return fmt::format("{:.0f} {}", x, kUnits[unit]);
}

}  // namespace korvane::render
