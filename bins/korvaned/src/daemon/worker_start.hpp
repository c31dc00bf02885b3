#pragma once

// korvaned's worker threads as this build fills them: the session lock through logind, the
// input backend of the input thread, and the X display's idle clock and display list.

#include <memory>
#include <string>

#include "engine/ports/capture.hpp"
#include "kr_input/input_backend.hpp"
#include "kr_sys/idle_clock.hpp"
#include "kr_sys/session_lock.hpp"
#include "workers/clipboard.hpp"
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

// Starts the worker threads for the engine whose clock began at `start`, with `input` (none when
// the input thread did not start), the engine's capture cells, the idle clock, the display source
// the clipboard, and the shared monitor's DDC/CI panel.
workers::WorkerEnds start_daemon_workers(workers::Instant start,
                                         std::shared_ptr<kr_input::InputBackend> input,
                                         std::shared_ptr<engine::CaptureCells> cells,
                                         std::shared_ptr<kr_sys::IdleClock> idle_clock,
                                         std::shared_ptr<workers::DisplaySource> displays,
                                         std::shared_ptr<workers::ClipboardFactory> clipboard,
                                         std::shared_ptr<workers::PanelFactory> panel);

}  // namespace korvaned::daemon
