// The changes the monitor commands make to one monitor's entry.

#include <algorithm>

#include "kr_core/text_case.hpp"
#include "kr_ddc/config/config.hpp"

namespace kr_ddc::config {

MonitorConfig& MonitorConfig::touch(std::vector<MonitorConfig>& monitors, std::string_view key,
                                    KeySource source, std::string_view label) {
  auto found = std::find_if(monitors.begin(), monitors.end(),
                            [&](const MonitorConfig& m) { return keys_match(m.key, key); });
  MonitorConfig& entry = found != monitors.end() ? *found : monitors.emplace_back();
  // The display's own spelling and name replace what was stored.
  entry.key = std::string(key);
  entry.key_source = source;
  entry.label = std::string(label);
  return entry;
}

void MonitorConfig::set_peer(std::string_view name, std::uint8_t input) {
  auto found = std::find_if(peers.begin(), peers.end(), [&](const Peer& p) {
    return kr_core::equal_ignoring_ascii_case(p.name, name);
  });
  if (found != peers.end()) {
    found->input = input;
    found->confirmed = true;
  } else {
    peers.push_back(Peer{std::string(name), input, true});
  }
  std::stable_sort(peers.begin(), peers.end(),
                   [](const Peer& a, const Peer& b) { return a.name < b.name; });
}

bool MonitorConfig::forget_peer(std::string_view name) {
  return std::erase_if(peers, [&](const Peer& p) {
           return kr_core::equal_ignoring_ascii_case(p.name, name);
         }) > 0;
}

void MonitorConfig::mark_verified(std::uint8_t value) {
  if (std::find(verified_inputs.begin(), verified_inputs.end(), value) != verified_inputs.end()) {
    return;
  }
  verified_inputs.push_back(value);
  std::sort(verified_inputs.begin(), verified_inputs.end());
}

bool MonitorConfig::unverify(std::uint8_t value) {
  return std::erase(verified_inputs, value) > 0;
}

}  // namespace kr_ddc::config
