#include "kr_core/ms_text.hpp"

#include <fmt/format.h>

namespace kr_core {

namespace {

constexpr std::uint64_t kTwoDecimalsBelowUs = 95;
constexpr std::uint64_t kOneDecimalBelowUs = 9950;

}  // namespace

std::string ms_text(std::uint64_t us) {
  const double ms = static_cast<double>(us) / 1000.0;
  if (us < kTwoDecimalsBelowUs) return fmt::format("{:.2f}", ms);
  if (us < kOneDecimalBelowUs) return fmt::format("{:.1f}", ms);
  return fmt::format("{:.0f}", ms);
}

}  // namespace kr_core
