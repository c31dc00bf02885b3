#pragma once

// The engine's way to the lock thread, which locks this computer and reports the outcome as a
// LockDone worker event.

#include <optional>
#include <string>
#include <string_view>

#include "kr_core/id.hpp"
#include "kr_core/result.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::engine {

// Who asked for a lock: this computer's own request (none) or a paired computer.
struct LockRequest {
  std::optional<kr_core::id::SeatId> peer;
};

namespace lock {

inline constexpr std::string_view kLockStopped = "korvaned's lock stopped: restart korvaned";

// Queues `request` for the lock thread and returns at once; fails only when the thread has gone
// (or never started: `sender` is then none or its receiver is closed).
inline kr_core::Status<std::string> send_to_lock(std::optional<kr_rt::Sender<LockRequest>>& sender,
                                                 LockRequest request) {
  if (!sender || !sender->try_send(std::move(request)).ok()) {
    return kr_core::Err{std::string(kLockStopped)};
  }
  return kr_core::kOk;
}

}  // namespace lock
}  // namespace korvaned::engine
