#pragma once

// korvaned's worker threads as this build fills them: the session lock through logind, the
// input backend of the input thread, and stand-ins that say what is not built yet.

#include <memory>
#include <string>

#include "engine/ports/capture.hpp"
#include "kr_input/input_backend.hpp"
#include "kr_sys/idle_clock.hpp"
#include "kr_sys/session_lock.hpp"
#include "workers/display_watch.hpp"
#include "workers/start.hpp"

namespace korvaned::daemon {

// A session lock when logind cannot be reached: every lock fails with why.
class UnreachableSessionLock final : public kr_sys::SessionLock {
 public:
  explicit UnreachableSessionLock(std::string why) : why_(std::move(why)) {}
  kr_core::Status<std::string> lock_workstation() override {
    return kr_core::Err{"logind did not lock this computer: " + why_};
  }
  kr_sys::SessionLockState session_locked() override {
    return kr_sys::SessionLockState::CannotTell;
  }

 private:
  std::string why_;
};

// Idle time and the display list are read by the input side's X11 code, not built yet.
class UnbuiltIdleClock final : public kr_sys::IdleClock {
 public:
  kr_core::Result<std::chrono::nanoseconds, std::string> idle_time() override;
};
class UnbuiltDisplays final : public workers::DisplaySource {
 public:
  workers::DisplayReading list() override;
};

// Starts the worker threads for the engine with `input` (none when the input thread did not
// start) and the engine's capture cells.
workers::WorkerEnds start_daemon_workers(std::shared_ptr<kr_input::InputBackend> input,
                                         std::shared_ptr<engine::CaptureCells> cells);

}  // namespace korvaned::daemon
