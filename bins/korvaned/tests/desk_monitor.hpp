#pragma once
// The shared monitor the monitor tests set up: this computer on input 15, "desk" on 17, settling
// in a second; and how many reads a sim monitor thread was asked for.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "engine/monitor/shared_monitor.hpp"
#include "engine/ports/sim/sim_panel.hpp"

namespace korvaned::engine::testing {

inline constexpr std::uint8_t kOwnInput = 15;
inline constexpr std::uint8_t kDeskInput = 17;
inline constexpr std::uint64_t kSettleMs = 1'000;

inline SharedMonitor desk_monitor() {
  kr_ddc::config::MonitorConfig config;
  config.key = "edid:1";
  config.own_input = kOwnInput;
  config.peers.push_back({"Desk", kDeskInput, true});
  SharedMonitor monitor;
  monitor.state = config;
  monitor.settle = std::chrono::milliseconds(kSettleMs);
  return monitor;
}

inline std::size_t reads_asked(const sim::SimPanel& panel) {
  std::size_t n = 0;
  for (const auto& r : panel.asked) n += std::holds_alternative<panel::Read>(r);
  return n;
}

}  // namespace korvaned::engine::testing
