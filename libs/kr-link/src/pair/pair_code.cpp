#include "kr_link/pair/pair_code.hpp"

#include "kr_sys/random.hpp"

#include <array>

namespace kr_link::pair {

std::optional<PairCode> PairCode::from_random(std::uint32_t random) {
  if (random >= kDrawCeiling) return std::nullopt;
  return PairCode{random % kLimit};
}

PairCode PairCode::draw() {
  for (;;) {
    std::array<std::uint8_t, 4> b{};
    kr_sys::fill_random(b);
    const std::uint32_t v =
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    if (auto code = from_random(v)) return *code;
  }
}

std::string PairCode::fmt() const {
  const std::string digits = fmt::format("{:06}", value);
  return digits.substr(0, 3) + " " + digits.substr(3);
}

}  // namespace kr_link::pair
