#pragma once

// Two configurations that differ in every part, for tests that save them from several
// processes at once and must tell which one a load saw.

#include <string>

#include "kr_ddc/config/config.hpp"

namespace kr_ddc::config::testing {

// Configuration "a" or "b"; many monitors, so a torn or mixed file could not pass for either.
inline Config sample_config(char which) {
  const bool a = which == 'a';
  Config c{1, a ? "desk" : "attic", {}};
  for (int i = 0; i < 40; ++i) {
    MonitorConfig m;
    m.key = (a ? "AAA:0042:" : "BBB:0bef:") + std::to_string(100000 + i);
    m.key_source = a ? KeySource::Edid : KeySource::Serial;
    m.label = std::string(a ? "Left \"wide\" screen " : "it's the right one\n") + std::to_string(i);
    if (a) m.own_input = 15;
    m.can_pull = !a;
    m.settle_ms = a ? 1200 : 800;
    m.verified_inputs = a ? std::vector<std::uint8_t>{15, 17} : std::vector<std::uint8_t>{3};
    m.peers.push_back(Peer{a ? "laptop" : "tower", static_cast<std::uint8_t>(a ? 17 : 15), a});
    c.monitors.push_back(std::move(m));
  }
  return c;
}

}  // namespace kr_ddc::config::testing
