#pragma once

// `korvane config`: where config.toml is, what it holds, and the edits that record how the
// shared monitor is switched; and the two lookups every monitor command shares.

#include <string>
#include <vector>

#include "cli.hpp"
#include "exit.hpp"
#include "kr_core/result.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_ddc/session.hpp"

namespace korvane::probe {

// Why the display's settings cannot be filed: it has no identity key.
std::string unidentified_text(const kr_ddc::Display& display);

// The key the display's settings are filed under in `monitors`: its identity key, unless only
// the fingerprint of its capabilities string is on file (read now when not read yet, and kept
// on the display). The error when the display has no key at all.
kr_core::Result<kr_ddc::IdentityKey, std::string> display_key(
    kr_ddc::Display& display, const std::vector<kr_ddc::config::MonitorConfig>& monitors);

// A copy of the display's entry in config.toml, or why there is none.
kr_core::Result<kr_ddc::config::MonitorConfig, Failure> monitor_config_for(
    kr_ddc::Display& display);

Outcome config_command(const cmd::Config& command, const kr_ddc::session::Platform& platform);

}  // namespace korvane::probe
