// The display list that `korvane status` and the bug report end with: one line per display.

#include <fmt/format.h>

#include <algorithm>

#include "probe/probe.hpp"
#include "render/clean.hpp"

namespace korvane::probe {
namespace {

// The computer the input shows, as config.toml records it, else the input's name.
std::string input_text(const DisplayProbe& p,
                       const std::vector<kr_ddc::config::MonitorConfig>& monitors) {
  if (!p.current_input) return "unknown";
  const auto v = *p.current_input;
  const auto* m = p.key ? kr_ddc::config::monitor_for_key(monitors, p.key->text) : nullptr;
  if (m) {
    if (m->own_input == v) return fmt::format("{} (this machine)", v);
    auto peer =
        std::find_if(m->peers.begin(), m->peers.end(), [&](const auto& q) { return q.input == v; });
    if (peer != m->peers.end()) return fmt::format("{} ({})", v, render::clean(peer->name));
  }
  return kr_ddc::input_name(v);
}

}  // namespace

std::string list_text(const kr_ddc::session::Platform& platform,
                      const std::vector<kr_ddc::config::MonitorConfig>& monitors) {
  const auto probes = probe_displays(platform, monitors);
  if (probes.empty()) return kr_ddc::display_report(platform);
  std::string out;
  for (const auto& p : probes) {
    out +=
        fmt::format("{:<28} {:<24} input {:<26} {}\n", render::clean(p.label),
                    p.key ? p.key->text : "no-key", input_text(p, monitors), p.verdict.list_text());
  }
  return out;
}

std::string list_displays() {
  return list_text(kr_ddc::session::Platform{}, stored_monitors());
}

}  // namespace korvane::probe
