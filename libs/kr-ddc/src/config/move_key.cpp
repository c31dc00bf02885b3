// Moving a monitor entry to a new key and folding the entries of the same monitor into it.

#include <algorithm>

#include "kr_core/text_case.hpp"
#include "kr_ddc/config/config.hpp"

namespace kr_ddc::config {

bool Config::move_key(std::string_view old_key, std::string_view new_key, KeySource source,
                      std::string_view label) {
  // Only a key made from the capabilities string gives way to one the panel itself reports.
  if (!old_key.starts_with("caps:")) return false;
  if (source == KeySource::CapabilitiesFingerprint) return false;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    MonitorConfig& m = monitors[i];
    if (!kr_core::equal_ignoring_ascii_case(m.key, old_key)) continue;
    // Copies first: the views may point into the entries being changed.
    std::string key(new_key), text(label);
    m.key = key;
    m.key_source = source;
    m.label = std::move(text);
    merge_into(i, key);
    return true;
  }
  return false;
}

void Config::merge_into(std::size_t position, std::string_view key_view) {
  // A copy: the view may point into an entry that moves below.
  const std::string key(key_view);
  std::vector<std::uint8_t> verified;
  std::optional<bool> can_pull;
  std::optional<std::uint64_t> settle_ms;
  auto duplicate = [&](std::size_t i) { return i != position && keys_match(monitors[i].key, key); };
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (!duplicate(i)) continue;
    const MonitorConfig& m = monitors[i];
    verified.insert(verified.end(), m.verified_inputs.begin(), m.verified_inputs.end());
    if (!can_pull) can_pull = m.can_pull;
    if (!settle_ms) settle_ms = m.settle_ms;
  }

  MonitorConfig& target = monitors[position];
  for (auto v : verified) {
    auto& list = target.verified_inputs;
    if (std::find(list.begin(), list.end(), v) != list.end()) continue;
    list.push_back(v);
    std::sort(list.begin(), list.end());
  }
  if (!target.can_pull) target.can_pull = can_pull;
  if (!target.settle_ms) target.settle_ms = settle_ms;

  std::vector<MonitorConfig> kept;
  kept.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (!duplicate(i)) kept.push_back(std::move(monitors[i]));
  }
  monitors = std::move(kept);
}

}  // namespace kr_ddc::config
