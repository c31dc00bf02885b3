#pragma once

// At start: which monitor of the monitor configuration follows the keyboard, how long a switch
// is given to settle, and what to report when no monitor can be chosen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/monitor/shared_monitor.hpp"
#include "kr_core/result.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_store/settings/sections.hpp"

namespace korvaned::daemon {

inline constexpr std::chrono::milliseconds kMaxSettle{12'000};
inline constexpr std::chrono::milliseconds kMinMeasuredSettle{1'000};
inline constexpr std::chrono::milliseconds kSettleMargin{300};
inline constexpr std::chrono::milliseconds kDefaultSettle{2'500};

struct MonitorChoice {
  engine::SharedMonitor monitor;
  // The WARN line and start-up note when the configuration could not be loaded.
  std::optional<std::string> warning;
};

// The monitors whose key or label the [monitor] display text names, in the configuration's
// order.
std::vector<const kr_ddc::config::MonitorConfig*> find_display_by_text(
    const std::vector<kr_ddc::config::MonitorConfig>& monitors, std::string_view text);

// Chooses from the loaded configuration (or its load error) by the [monitor] settings.
MonitorChoice choose_monitor(
    const kr_store::settings::MonitorSettings& settings,
    const kr_core::Result<kr_ddc::config::Config, kr_ddc::config::ConfigError>& loaded);

}  // namespace korvaned::daemon
