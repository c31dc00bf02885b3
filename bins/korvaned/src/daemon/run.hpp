#pragma once

#include <asio/any_io_executor.hpp>
#include <string>
#include <vector>

#include "daemon/start_faults.hpp"
#include "kr_store/dirs.hpp"

namespace korvaned::daemon {

// The start-up sequence: loads the program's files, builds and starts everything in its fixed
// order, then waits until korvaned is asked to stop. Runs on the main thread; what it spawns
// runs on the runtime behind `executor`. True after a normal stop, false after a fatal
// start-up error or an abnormal end of the engine.
// `blocking` runs the calls that may stall (name lookups, interface listings); `bulk`, a thread
// of its own, serves the files connections dialled to send files, and the sending. `faults`
// are met on the way (a test build's only).
bool run(const kr_store::Dirs& dirs, const asio::any_io_executor& executor,
         const asio::any_io_executor& blocking, const asio::any_io_executor& bulk,
         const StartFaults& faults = {});

// Writes one WARN line of the daemon, as the local API server reports its own problems.
void log_warning(const std::string& text);

}  // namespace korvaned::daemon
