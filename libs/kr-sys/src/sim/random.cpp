#include "kr_sys/sim/random.hpp"

#include <cstring>

namespace kr_sys::sim {

std::uint64_t SimRandom::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void SimRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  for (std::size_t at = 0; at < out.size(); at += 8) {
    const std::uint64_t word = next();
    const std::size_t n = out.size() - at < 8 ? out.size() - at : 8;
    for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
}

std::uint32_t SimRandom::below(std::uint32_t upper) {
  if (upper < 2) return 0;
  std::lock_guard lock(mutex_);
  // Numbers at or above the largest multiple of `upper` are drawn again, so none is favoured.
  const std::uint64_t limit = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 32) % upper;
  for (;;) {
    const std::uint64_t x = next() >> 32;
    if (x < limit) return static_cast<std::uint32_t>(x % upper);
  }
}

}  // namespace kr_sys::sim
