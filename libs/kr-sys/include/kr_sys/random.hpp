#pragma once

#include <cstdint>
#include <span>

namespace kr_sys {

// Fills `out` from the system random generator (keys, nonces, pairing codes). The generator is
// set up on first use, safely from any thread; it cannot fail once set up.
void fill_random(std::span<std::uint8_t> out);

// A uniformly distributed number in [0, upper), without modulo bias; 0 when upper is 0 or 1.
std::uint32_t random_below(std::uint32_t upper);

}  // namespace kr_sys
