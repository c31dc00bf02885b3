#pragma once

// Taking Ctrl+C over for a command that must tidy up before it ends: once the watch runs, each
// Ctrl+C only sets a shared flag, which the waiting code looks at in short steps. Until then,
// Ctrl+C ends the process the ordinary way. A stop asked by another program (SIGTERM) and the
// terminal closing (SIGHUP) count as a Ctrl+C, so that they tidy up the same way.

#include <atomic>
#include <chrono>
#include <memory>

#include "kr_api/client_error.hpp"
#include "kr_core/result.hpp"

namespace kr_api::client {

// Set at every Ctrl+C once the watch runs; never set back.
using CtrlCFlag = std::shared_ptr<std::atomic<bool>>;

// The longest sleep of a pause between two looks at the flag.
inline constexpr std::chrono::milliseconds kPauseStep{50};

// Starts the thread "ctrl-c", which takes every Ctrl+C from now on, and returns its flag once
// the thread listens. The thread lives until the process ends.
kr_core::Result<CtrlCFlag, ClientError> watch_ctrl_c();

// Waits `length`: true as soon as the flag is (or was already) set, false when the length
// passed without it.
bool pause_unless_ctrl_c(const CtrlCFlag& flag, std::chrono::milliseconds length);

}  // namespace kr_api::client
