#include "kr_sys/random.hpp"

#include <sodium.h>

#include <stdexcept>

namespace kr_sys {
namespace {

// sodium_init may run more than once and from several threads, but doing it once through a
// function-local static keeps the cost off every later call.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
  ensure_sodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

std::uint32_t random_below(std::uint32_t upper) {
  ensure_sodium();
  if (upper < 2) return 0;
  return randombytes_uniform(upper);
}

}  // namespace kr_sys
