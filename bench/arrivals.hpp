#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kr_bench {

// One waiter on one counter: the benchmark thread waits for the n-th arrival.
class Arrivals {
 public:
  void arrive() {
    {
      std::lock_guard l(mu_);
      ++count_;
    }
    cv_.notify_one();
  }
  void wait_for(std::uint64_t n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return count_ >= n; });
  }
  bool wait_for(std::uint64_t n, std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return count_ >= n; });
  }
  std::uint64_t count() {
    std::lock_guard l(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t count_ = 0;
};

}  // namespace kr_bench
