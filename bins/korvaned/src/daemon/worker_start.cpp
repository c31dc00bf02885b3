#include "daemon/worker_start.hpp"

#include "kr_sys/session_notices.hpp"

namespace korvaned::daemon {

workers::WorkerEnds start_daemon_workers(workers::Instant start,
                                         std::shared_ptr<kr_input::InputBackend> input,
                                         std::shared_ptr<engine::CaptureCells> cells,
                                         std::shared_ptr<kr_sys::IdleClock> idle_clock,
                                         std::shared_ptr<workers::DisplaySource> displays,
                                         std::shared_ptr<workers::ClipboardFactory> clipboard,
                                         std::shared_ptr<workers::PanelFactory> panel) {
  std::shared_ptr<kr_sys::SessionLock> session;
  if (auto logind = kr_sys::open_logind_session_lock()) {
    session = std::move(*logind);
  } else {
    session = std::make_shared<UnreachableSessionLock>(logind.error());
  }
  workers::WorkerInputs inputs{start,
                               std::move(session),
                               std::move(idle_clock),
                               std::move(displays),
                               std::move(input),
                               std::move(cells),
                               std::move(panel),
                               std::move(clipboard)};
  return workers::start_workers(std::move(inputs));
}

}  // namespace korvaned::daemon
