#pragma once

// How long ago this computer's keyboard or mouse was last used.

#include <chrono>
#include <string>

#include "kr_core/result.hpp"

namespace kr_sys {

class IdleClock {
 public:
  virtual ~IdleClock() = default;
  // The time since the last input; the error is a sentence for people.
  virtual kr_core::Result<std::chrono::nanoseconds, std::string> idle_time() = 0;
};

}  // namespace kr_sys
