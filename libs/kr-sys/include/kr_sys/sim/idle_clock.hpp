#pragma once

// An idle clock for tests: a scripted answer, counted calls.

#include <atomic>
#include <mutex>

#include "kr_sys/idle_clock.hpp"

namespace kr_sys::sim {

class SimIdleClock final : public IdleClock {
 public:
  void answer(kr_core::Result<std::chrono::nanoseconds, std::string> next) {
    std::lock_guard lock(mu_);
    answer_ = std::move(next);
  }
  int calls() const { return calls_.load(); }

  kr_core::Result<std::chrono::nanoseconds, std::string> idle_time() override {
    ++calls_;
    std::lock_guard lock(mu_);
    return answer_;
  }

 private:
  std::mutex mu_;
  kr_core::Result<std::chrono::nanoseconds, std::string> answer_ = std::chrono::nanoseconds{0};
  std::atomic<int> calls_{0};
};

}  // namespace kr_sys::sim
