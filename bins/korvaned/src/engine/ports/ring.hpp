#pragma once

#include <cstdint>
#include <functional>

namespace korvaned::engine {

// The input side's ring around the pointer.
class RingInput {
 public:
  virtual ~RingInput() = default;
  // Shows the ring now: `arrival` when keyboard and mouse just arrived, else for a shake.
  virtual void show(bool arrival) = 0;
  // Sets the ring up; calls `done` once, with 1 when it set the ring up and recorded that.
  virtual void set_up(bool first_time, std::function<void(std::uint8_t)> done) = 0;
};

}  // namespace korvaned::engine
