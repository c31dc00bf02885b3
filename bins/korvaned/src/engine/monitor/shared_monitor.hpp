#pragma once

// The shared monitor as the engine keeps it: the monitor chosen at start, or why none could
// be, with its settle time, whether it follows the keyboard, and the inputs named in the
// settings.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "kr_api/said.hpp"
#include "kr_core/id.hpp"
#include "kr_ddc/config/config.hpp"

namespace korvaned::engine {

// Why no monitor can follow the keyboard: the notice and its sentence.
struct MonitorProblem {
  kr_api::Said said;
  std::string sentence;

  bool operator==(const MonitorProblem&) const = default;
};

struct SharedMonitor {
  std::variant<kr_ddc::config::MonitorConfig, MonitorProblem> state;
  std::chrono::milliseconds settle{0};
  bool follow = false;
  // Inputs named in the settings; a name given here counts as confirmed.
  std::map<kr_core::id::SeatName, std::uint8_t> inputs;

  const kr_ddc::config::MonitorConfig* chosen() const {
    return std::get_if<kr_ddc::config::MonitorConfig>(&state);
  }
  const MonitorProblem* problem() const { return std::get_if<MonitorProblem>(&state); }
};

// What names every unconfirmed input: "this computer" first when its own input is known but
// unconfirmed, then each peer whose input is unconfirmed and not named in the settings.
std::vector<std::string> unconfirmed_names(const SharedMonitor& monitor);

namespace words {

// The one sentence on the shared monitor that the start-up summary logs.
std::string monitor_summary(const SharedMonitor& monitor);

}  // namespace words
}  // namespace korvaned::engine
