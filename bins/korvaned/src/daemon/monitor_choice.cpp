#include "daemon/monitor_choice.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kr_core/debug_text.hpp"
#include "kr_core/text_case.hpp"

namespace korvaned::daemon {
namespace {

using kr_ddc::config::MonitorConfig;
using std::chrono::milliseconds;

engine::MonitorProblem unreadable(const kr_ddc::config::ConfigError& error) {
  std::string sentence = "the monitor config: " + error.full();
  return {{"monitor_config_unreadable", {{"why", sentence}}}, sentence};
}

engine::MonitorProblem empty() {
  return {{"monitor_config_empty", {}},
          "the monitor config has no monitor yet: pick it and each computer's input in "
          "Settings, Monitor"};
}

engine::MonitorProblem many(const std::vector<const MonitorConfig*>& candidates) {
  std::string labels;
  for (const auto* m : candidates) {
    if (!labels.empty()) labels += ", ";
    labels += m->label;
  }
  return {{"monitor_many", {{"count", std::to_string(candidates.size())}}},
          fmt::format("the monitor config has {} monitors ({}): pick the one that follows in "
                      "Settings, Monitor",
                      candidates.size(), labels)};
}

engine::MonitorProblem not_found(const std::string& display) {
  return {{"monitor_not_found", {{"display", display}}},
          "no monitor in the monitor config matches display = " + kr_core::debug_text(display) +
              " in korvaned.toml: pick it again in Settings, Monitor"};
}

// One candidate is the choice; none or several are the problem named.
std::variant<MonitorConfig, engine::MonitorProblem> pick(
    const std::vector<const MonitorConfig*>& candidates, engine::MonitorProblem none) {
  if (candidates.empty()) return none;
  if (candidates.size() == 1) return *candidates.front();
  return many(candidates);
}

milliseconds settle_time(const kr_store::settings::MonitorSettings& settings,
                         const MonitorConfig* chosen) {
  if (settings.settle_ms) {
    return milliseconds(std::min<std::uint64_t>(*settings.settle_ms, kMaxSettle.count()));
  }
  if (chosen && chosen->settle_ms) {
    const std::uint64_t measured = std::min<std::uint64_t>(*chosen->settle_ms, kMaxSettle.count());
    return std::clamp(milliseconds(measured) + kSettleMargin, kMinMeasuredSettle, kMaxSettle);
  }
  return kDefaultSettle;
}

}  // namespace

std::vector<const MonitorConfig*> find_display_by_text(const std::vector<MonitorConfig>& monitors,
                                                       std::string_view text) {
  const std::string lowered = kr_core::lower_case(text);
  std::vector<const MonitorConfig*> out;
  for (const auto& m : monitors) {
    if (kr_core::lower_case(m.key).find(lowered) != std::string::npos ||
        kr_ddc::config::keys_match(m.key, text) ||
        kr_core::lower_case(m.label).find(lowered) != std::string::npos) {
      out.push_back(&m);
    }
  }
  return out;
}

MonitorChoice choose_monitor(
    const kr_store::settings::MonitorSettings& settings,
    const kr_core::Result<kr_ddc::config::Config, kr_ddc::config::ConfigError>& loaded) {
  MonitorChoice choice;
  auto& monitor = choice.monitor;
  monitor.follow = settings.follow;
  monitor.inputs = settings.inputs;
  if (!loaded) {
    auto problem = unreadable(loaded.error());
    choice.warning = problem.sentence +
                     "; the monitor does not follow the keyboard, and no other computer's request "
                     "to switch it is taken, until it is fixed";
    monitor.state = std::move(problem);
  } else if (!settings.display) {
    std::vector<const MonitorConfig*> all;
    for (const auto& m : loaded->monitors) all.push_back(&m);
    monitor.state = pick(all, empty());
  } else {
    monitor.state = pick(find_display_by_text(loaded->monitors, *settings.display),
                         not_found(*settings.display));
  }
  monitor.settle = settle_time(settings, monitor.chosen());
  return choice;
}

}  // namespace korvaned::daemon
