#include <sodium.h>

#include <stdexcept>

#include "linux/linux_backends.hpp"

namespace kr_sys::linux_os {
namespace {

// sodium_init may run more than once and from several threads, but doing it once through a
// function-local static keeps the cost off every later call.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

class SystemRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override {
    ensure_sodium();
    if (!out.empty()) randombytes_buf(out.data(), out.size());
  }
  std::uint32_t below(std::uint32_t upper) override {
    ensure_sodium();
    if (upper < 2) return 0;
    return randombytes_uniform(upper);
  }
};

}  // namespace

Random& random() {
  // Never destroyed: threads the process does not join may use it until the very end.
  static SystemRandom* const one = new SystemRandom;
  return *one;
}

}  // namespace kr_sys::linux_os
