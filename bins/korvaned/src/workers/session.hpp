#pragma once

// The thread "korvaned-session": holds delay inhibitors for sleep and shutdown, turns the login
// manager's notices into the engine's system notices and waits, bounded, for the engine before
// it lets the system go on; it also keeps the session-lock cell current.

#include <chrono>
#include <memory>

#include "kr_input/start.hpp"
#include "kr_sys/session_notices.hpp"
#include "power/daemon_event.hpp"

namespace korvaned::workers {

struct SessionTimings {
  std::chrono::milliseconds sleep_wait{1500};  // the engine's time to bring input home
  std::chrono::milliseconds stop_wait{4500};   // the engine's time to stop in order
  std::chrono::milliseconds look{500};         // between looks at whether the engine is gone
};

inline constexpr const char* kShutdownReason = "Linux is logging out or shutting down";

// Runs until the engine's queue is closed or the bus connection ends.
void run_session(kr_sys::SessionNotices& notices, power::DaemonEvents events,
                 std::shared_ptr<kr_input::SessionLockCell> locked, SessionTimings timings = {});

// The thread's body on the system's login manager: without one it logs both WARN lines and
// ends.
void run_system_session(power::DaemonEvents events,
                        std::shared_ptr<kr_input::SessionLockCell> locked);

}  // namespace korvaned::workers
