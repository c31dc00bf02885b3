// Sizes as people read them in notices, refusals and the transfer list.

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "kr_core/size_text.hpp"

namespace kr_core {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kBytesShownBelow = 1000;
  constexpr double kStep = 1000.0;
  constexpr double kOneDecimalBelow = 10.0;
  constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  if (bytes < kBytesShownBelow) return fmt::format("{} bytes", bytes);
  double x = static_cast<double>(bytes) / kStep;
  std::size_t unit = 0;
  while (x >= kStep && unit + 1 < kUnits.size()) {
    x /= kStep;
    ++unit;
  }
  if (x < kOneDecimalBelow) return fmt::format("{:.1f} {}", x, kUnits[unit]);
  return fmt::format("{:.0f} {}", x, kUnits[unit]);
}

}  // namespace kr_core
