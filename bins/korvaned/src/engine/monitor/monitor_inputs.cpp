#include "engine/monitor/monitor_inputs.hpp"

#include <fmt/format.h>

#include "kr_core/text_case.hpp"

namespace korvaned::engine {
namespace {

// The first peer of the monitor configuration of that name, ignoring ASCII case.
const kr_ddc::config::Peer* config_peer(const kr_ddc::config::MonitorConfig& config,
                                        std::string_view name) {
  for (const auto& peer : config.peers) {
    if (kr_core::equal_ignoring_ascii_case(peer.name, name)) return &peer;
  }
  return nullptr;
}

}  // namespace

std::optional<FoundInput> find_monitor_input(const SharedMonitor& monitor, std::string_view name) {
  for (const auto& [seat, input] : monitor.inputs) {
    if (seat.view() == name) return FoundInput{input, true};
  }
  if (const auto* config = monitor.chosen()) {
    if (const auto* peer = config_peer(*config, name)) return FoundInput{peer->input, false};
  }
  return std::nullopt;
}

kr_core::Result<std::optional<MonitorPart>, MonitorProblem> seat_monitor_input(
    const SharedMonitor& monitor, std::string_view name) {
  if (words::monitor_input_notice(monitor, name)) return std::optional<MonitorPart>{};
  const auto* config = monitor.chosen();
  const auto found = find_monitor_input(monitor, name);
  if (!config || !found) return std::optional<MonitorPart>{};
  if (config->own_input == found->input) {
    const std::string input = std::to_string(found->input);
    return kr_core::Err{MonitorProblem{
        kr_api::Said::make("monitor_same_input").with("seat", name).with("input", input),
        fmt::format("the monitor config puts {} on input {}, the input of this computer: correct "
                    "one of them in Settings, Monitor",
                    name, input)}};
  }
  MonitorPart part;
  part.settle = monitor.settle;
  part.hand_back = !config->own_input ? 2 : config->can_pull && !*config->can_pull ? 1 : 0;
  part.own_input = config->own_input;
  part.target_input = found->input;
  return std::optional<MonitorPart>{part};
}

UnconfirmedInputs unconfirmed_inputs(const SharedMonitor& monitor) {
  UnconfirmedInputs out;
  const auto* config = monitor.chosen();
  if (!config) return out;
  out.own = config->own_input && !config->own_confirmed;
  for (const auto& peer : config->peers) {
    if (peer.confirmed) continue;
    bool named = false;
    for (const auto& [seat, input] : monitor.inputs) {
      if (kr_core::equal_ignoring_ascii_case(peer.name, seat.view())) named = true;
    }
    if (!named) out.peers.push_back(peer.name);
  }
  return out;
}

bool monitor_input_known(const SharedMonitor& monitor, std::uint8_t code) {
  const auto* config = monitor.chosen();
  if (!config) return false;
  if (config->knows_input(code)) return true;
  for (const auto& [seat, input] : monitor.inputs) {
    if (input == code) return true;
  }
  return false;
}

namespace words {

std::optional<MonitorProblem> monitor_input_notice(const SharedMonitor& monitor,
                                                   std::string_view name) {
  if (const auto* problem = monitor.problem()) return *problem;
  const auto* config = monitor.chosen();
  const auto found = find_monitor_input(monitor, name);
  if (!config || !found) {
    return MonitorProblem{kr_api::Said::make("monitor_no_input").with("seat", name),
                          fmt::format("{} has no input on the monitor (Settings, Monitor)", name)};
  }
  if (config->own_input && !config->own_confirmed) {
    return MonitorProblem{kr_api::Said::make("monitor_unconfirmed_own"),
                          fmt::format("this computer's input {} is not confirmed yet (Test it "
                                      "in Settings, Monitor)",
                                      *config->own_input)};
  }
  if (found->from_settings) return std::nullopt;
  const auto* peer = config_peer(*config, name);
  if (peer && peer->input == found->input && peer->confirmed) return std::nullopt;
  return MonitorProblem{
      kr_api::Said::make("monitor_unconfirmed").with("seats", name),
      fmt::format("{}'s input {} is not confirmed yet (Test it in Settings, Monitor)", name,
                  found->input)};
}

std::optional<kr_api::Said> unconfirmed_notice(const SharedMonitor& monitor) {
  const UnconfirmedInputs unconfirmed = unconfirmed_inputs(monitor);
  if (!unconfirmed.peers.empty()) {
    return kr_api::Said::make("monitor_unconfirmed")
        .with("seats", fmt::format("{}", fmt::join(unconfirmed.peers, ", ")));
  }
  if (unconfirmed.own) return kr_api::Said::make("monitor_unconfirmed_own");
  return std::nullopt;
}

}  // namespace words
}  // namespace korvaned::engine
