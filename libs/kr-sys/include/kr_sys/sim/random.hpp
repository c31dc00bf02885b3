#pragma once

// A generator that repeats: the same seed gives the same bytes, so a test's keys and codes
// are the same on every run.

#include <cstdint>
#include <mutex>

#include "kr_sys/random.hpp"

namespace kr_sys::sim {

class SimRandom final : public Random {
 public:
  explicit SimRandom(std::uint64_t seed) : state_(seed) {}
  void fill(std::span<std::uint8_t> out) override;
  std::uint32_t below(std::uint32_t upper) override;

 private:
  std::uint64_t next();  // splitmix64; callers hold the mutex
  std::mutex mutex_;
  std::uint64_t state_;
};

}  // namespace kr_sys::sim
