#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/ports/ring.hpp"

namespace korvaned::engine::sim {

// A ring that records each show and set-up; the test calls the set-up's callback when it likes.
class SimRing final : public RingInput {
 public:
  void show(bool arrival) override { shows.push_back(arrival); }
  void set_up(bool first_time, std::function<void(std::uint8_t)> done) override {
    set_ups.push_back(first_time);
    callback = std::move(done);
  }

  std::vector<bool> shows;    // true: arrival, false: shake
  std::vector<bool> set_ups;  // the first-time flag of each set-up
  std::function<void(std::uint8_t)> callback;
};

}  // namespace korvaned::engine::sim
