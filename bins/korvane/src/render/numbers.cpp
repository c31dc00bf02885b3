#include "render/numbers.hpp"

#include <fmt/format.h>

namespace korvane::render {

std::string duration_text(std::uint64_t s) {
  if (s < 60) return fmt::format("{} s", s);
  const std::uint64_t m = s / 60;
  const std::uint64_t r = s % 60;
  if (r != 0) return fmt::format("{} min {} s", m, r);
  return fmt::format("{} min", m);
}

}  // namespace korvane::render
