#include "engine/monitor/shared_monitor.hpp"

#include <fmt/format.h>

#include "engine/monitor/monitor_inputs.hpp"

namespace korvaned::engine {

std::vector<std::string> unconfirmed_names(const SharedMonitor& monitor) {
  UnconfirmedInputs unconfirmed = unconfirmed_inputs(monitor);
  std::vector<std::string> out;
  if (unconfirmed.own) out.emplace_back("this computer");
  for (auto& name : unconfirmed.peers) out.push_back(std::move(name));
  return out;
}

namespace words {

std::string monitor_summary(const SharedMonitor& monitor) {
  const auto* m = monitor.chosen();
  if (!m) {
    if (monitor.follow)
      return "the monitor follows the keyboard, but " + monitor.problem()->sentence;
    return "the monitor does not follow the keyboard";
  }
  const std::string own = m->own_input ? std::to_string(*m->own_input) : "unknown";
  const char* reclaim = !m->can_pull   ? "not measured whether it can reclaim it"
                        : *m->can_pull ? "can reclaim it"
                                       : "cannot reclaim it";
  std::string peers;
  for (const auto& p : m->peers) {
    if (!peers.empty()) peers += ", ";
    peers += p.name + " " + std::to_string(p.input);
  }
  if (peers.empty()) peers = "none";
  std::string unconfirmed;
  if (auto names = unconfirmed_names(monitor); !names.empty()) {
    unconfirmed = "; not confirmed, so the picture does not go there: " +
                  fmt::format("{}", fmt::join(names, ", "));
  }
  const char* follows = monitor.follow
                            ? "it follows the keyboard"
                            : "it does not follow the keyboard (set follow = true under [monitor] "
                              "in korvaned.toml)";
  return fmt::format("monitor {}: this computer on input {} and {}; peers: {}{}; {}, settle {} ms",
                     m->label, own, reclaim, peers, unconfirmed, follows, monitor.settle.count());
}

}  // namespace words
}  // namespace korvaned::engine
