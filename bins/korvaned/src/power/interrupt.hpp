#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

#include "power/daemon_event.hpp"

namespace korvaned::power {

inline constexpr std::chrono::seconds kStopLimit{7};

// Waits for the first interrupt (SIGINT) or stop notice (SIGTERM) and asks the engine to stop.
// After an interrupt the stop limit runs: the process ends with status 1 when it is still
// there 7 s later.
asio::awaitable<void> watch_interrupt(DaemonEvents events);

// The body of the thread "korvaned-stop-limit": sleeps `limit`, logs and ends the process.
[[noreturn]] void stop_limit(std::chrono::seconds limit);

}  // namespace korvaned::power
