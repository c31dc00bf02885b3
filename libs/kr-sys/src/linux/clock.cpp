#include <chrono>

#include "linux/linux_backends.hpp"

namespace kr_sys::linux_os {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t unix_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t steady_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock& clock() {
  // Never destroyed: threads the process does not join may use it until the very end.
  static SystemClock* const one = new SystemClock;
  return *one;
}

}  // namespace kr_sys::linux_os
