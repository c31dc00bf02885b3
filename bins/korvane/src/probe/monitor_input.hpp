#pragma once

// `korvane give`, `take`, `set-input` and `measure-pull`: writing the shared monitor's input
// source from this computer, without korvaned. A write the display takes is never proof that
// it switched, and every message says so.

#include <cstdint>
#include <string>

#include "cli.hpp"
#include "exit.hpp"
#include "kr_core/result.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_ddc/session.hpp"

namespace korvane::probe {

// Where a write sends the monitor.
struct HandTarget {
  std::string name;        // a peer's name as stored, or "this machine"
  std::string input_text;  // "17 (desk)", "15 (this machine)"
  bool verified = false;   // the value is among the inputs seen to work
  std::uint8_t value = 0;
  bool operator==(const HandTarget&) const = default;
};

// The target for the peer named `peer` (ASCII case ignored), or why there is none.
kr_core::Result<HandTarget, std::string> give_target(const kr_ddc::config::MonitorConfig& monitor,
                                                     const std::string& peer);
// The target for this computer, or why it cannot take the monitor back.
kr_core::Result<HandTarget, std::string> take_target(const kr_ddc::config::MonitorConfig& monitor);

// Says what it does and writes the target's value, unless `dry_run`.
Outcome hand_over(kr_ddc::Display& display, const HandTarget& target, bool dry_run);

Outcome give_command(const cmd::Give& command, const kr_ddc::session::Platform& platform);
Outcome take_command(const cmd::Take& command, const kr_ddc::session::Platform& platform);
Outcome set_input_command(const cmd::SetInput& command, const kr_ddc::session::Platform& platform);
Outcome measure_pull_command(const cmd::MeasurePull& command,
                             const kr_ddc::session::Platform& platform);

}  // namespace korvane::probe
