#pragma once

#include <cstdint>

namespace korvaned::engine {

// How a write of the monitor's input ended, as the panel thread reports it. A byte past Refused
// is carried on to the gate and the other computer as it came.
enum class WriteOutcome : std::uint8_t {
  Unsure = 0,
  Sent = 1,
  NotSent = 2,
  BusFailed = 3,
  Refused = 4
};

}  // namespace korvaned::engine
