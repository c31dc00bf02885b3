#pragma once

// The lock thread: locks the session for the engine, watches until it shows as locked, and
// answers every request that came meanwhile with that one outcome.

#include <chrono>
#include <optional>
#include <vector>

#include "engine/ports/lock.hpp"
#include "engine/worker_event.hpp"
#include "kr_core/id.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/session_lock.hpp"

namespace korvaned::workers {

using LockRequest = engine::LockRequest;

struct LockTimings {
  std::chrono::milliseconds poll{100};    // between looks at the session's state
  std::chrono::milliseconds limit{2000};  // after this the lock counts as not confirmed
};

// Adds the requests already queued to `askers`, each asker once.
void take_queued_askers(kr_rt::Receiver<LockRequest>& requests,
                        std::vector<std::optional<kr_core::id::SeatId>>& askers);

// Runs until every sender of `requests` is gone.
void run_lock(kr_rt::Receiver<LockRequest> requests, kr_sys::SessionLock& session,
              kr_rt::Sender<engine::WorkerEvent> events, LockTimings timings = {});

}  // namespace korvaned::workers
