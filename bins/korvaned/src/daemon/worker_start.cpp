#include "daemon/worker_start.hpp"

#include <chrono>

#include "kr_sys/session_notices.hpp"

namespace korvaned::daemon {

kr_core::Result<std::chrono::nanoseconds, std::string> UnbuiltIdleClock::idle_time() {
  return kr_core::Err{std::string(
      "reading when this computer was last used is not built yet in this version of korvane")};
}

workers::DisplayReading UnbuiltDisplays::list() {
  return kr_core::Err{
      std::string("reading the displays is not built yet in this version of korvane")};
}

workers::WorkerEnds start_daemon_workers(std::shared_ptr<kr_input::InputBackend> input,
                                         std::shared_ptr<engine::CaptureCells> cells) {
  std::shared_ptr<kr_sys::SessionLock> session;
  if (auto logind = kr_sys::open_logind_session_lock()) {
    session = std::move(*logind);
  } else {
    session = std::make_shared<UnreachableSessionLock>(logind.error());
  }
  workers::WorkerInputs inputs{
      std::chrono::steady_clock::now(),    std::move(session), std::make_shared<UnbuiltIdleClock>(),
      std::make_shared<UnbuiltDisplays>(), std::move(input),   std::move(cells)};
  return workers::start_workers(std::move(inputs));
}

}  // namespace korvaned::daemon
