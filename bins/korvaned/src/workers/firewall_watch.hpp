#pragma once

// The thread "firewall": while firewalld runs, looks every 5 s at which zones this computer is
// in and, when they change, when asked, or every 300 s, reads their settings, judges whether
// other computers reach korvaned and tells the engine the verdict.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/firewalld.hpp"
#include "power/daemon_event.hpp"

namespace korvaned::workers {

struct FirewallWatchTimings {
  std::chrono::milliseconds round{5000};    // between looks at the active zones
  std::chrono::milliseconds full{300'000};  // between full checks when nothing changed
};

struct FirewallWatchInputs {
  power::DaemonEvents events;
  std::string program;  // korvaned's own path, for the log lines
  std::uint16_t link_port = 0;
  // Check requests from the engine; none: nobody asks, and the watcher ends with the queue.
  std::optional<kr_rt::Receiver<kr_core::Unit>> checks;
};

// Reads the settings of `zones` and judges them; the error is a sentence for people.
kr_core::Result<power::FirewallState, std::string> read_firewall_verdict(
    kr_sys::Firewalld& firewalld, const std::vector<std::string>& zones, std::uint16_t link_port);

// Runs until the engine's queue closes or the check channel's sender is gone.
void run_firewall_watch(kr_sys::Firewalld& firewalld, FirewallWatchInputs inputs,
                        FirewallWatchTimings timings = {});

}  // namespace korvaned::workers
