#pragma once

// Waits for a condition that another thread or process brings about, looking every `step`.

#include <chrono>
#include <functional>
#include <thread>

namespace kr_test {

// True once `done` holds; false when it did not within `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace kr_test
