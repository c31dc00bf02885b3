#include "workers/lock.hpp"

#include <algorithm>
#include <thread>

namespace korvaned::workers {
namespace {

// Locks the session and watches it: success with true when it did not show as locked in time.
kr_core::Result<bool, std::string> lock_and_watch(kr_sys::SessionLock& session,
                                                  const LockTimings& timings) {
  auto locked = session.lock_workstation();
  if (!locked) return kr_core::Err{locked.error()};
  const auto since = std::chrono::steady_clock::now();
  while (session.session_locked() != kr_sys::SessionLockState::Locked) {
    if (std::chrono::steady_clock::now() - since >= timings.limit) return true;
    std::this_thread::sleep_for(timings.poll);
  }
  return false;
}

}  // namespace

void take_queued_askers(kr_rt::Receiver<LockRequest>& requests,
                        std::vector<std::optional<kr_core::id::SeatId>>& askers) {
  for (;;) {
    auto next = requests.try_recv();
    if (!next) return;
    auto& asker = next->peer;
    if (std::find(askers.begin(), askers.end(), asker) == askers.end()) askers.push_back(asker);
  }
}

void run_lock(kr_rt::Receiver<LockRequest> requests, kr_sys::SessionLock& session,
              kr_rt::Sender<engine::WorkerEvent> events, LockTimings timings) {
  while (auto request = requests.recv()) {
    auto outcome = lock_and_watch(session, timings);
    std::vector<std::optional<kr_core::id::SeatId>> askers{request->peer};
    take_queued_askers(requests, askers);
    (void)events.try_send(
        engine::WorkerEvent{engine::worker::LockDone{std::move(askers), std::move(outcome)}});
  }
}

}  // namespace korvaned::workers
