#pragma once

#include <cstdint>
#include <span>

namespace kr_sys {

// A random generator. The Linux one is the system's (keys, nonces, pairing codes): set up on
// first use, safely from any thread, and it cannot fail once set up.
class Random {
 public:
  virtual ~Random() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
  // A uniformly distributed number in [0, upper), without modulo bias; 0 when upper is 0 or 1.
  virtual std::uint32_t below(std::uint32_t upper) = 0;
};

// The chosen backend's generator.
void fill_random(std::span<std::uint8_t> out);
std::uint32_t random_below(std::uint32_t upper);

}  // namespace kr_sys
