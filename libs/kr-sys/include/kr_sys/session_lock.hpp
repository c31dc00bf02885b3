#pragma once

// Locking this computer's desktop session and reading whether it shows as locked.

#include <string>

#include "kr_core/result.hpp"

namespace kr_sys {

enum class SessionLockState { Locked, Unlocked, CannotTell };

class SessionLock {
 public:
  virtual ~SessionLock() = default;
  // Asks the system to lock the session; the error is a sentence for people.
  virtual kr_core::Status<std::string> lock_workstation() = 0;
  virtual SessionLockState session_locked() = 0;
};

}  // namespace kr_sys
