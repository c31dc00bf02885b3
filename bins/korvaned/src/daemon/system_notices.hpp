#pragma once

// The start-up's system notices: the session thread (sleep, wake, logout, shutdown and the
// session lock), the firewall watcher and the power-source poller, each on a thread of its own
// and each a further sender on the engine's notice queue or a cell the engine reads.

#include <cstdint>
#include <functional>
#include <memory>

#include "kr_input/start.hpp"
#include "power/daemon_event.hpp"
#include "workers/power_poll.hpp"

namespace korvaned::daemon {

struct SystemNotices {
  // The power source: 0 no verdict, 1 mains, 2 battery; the poller ends once it is released.
  std::shared_ptr<workers::PowerSourceCell> power_source;
  // Asks the firewall watcher to look again now; false when the watcher does not run.
  std::function<bool()> ask_firewall;
};

// Starts the threads; each one that cannot start is logged with its own sentence and korvaned
// runs on without it.
SystemNotices start_system_notices(const power::DaemonEvents& events,
                                   std::shared_ptr<kr_input::SessionLockCell> session_locked,
                                   std::uint16_t link_port);

}  // namespace korvaned::daemon
