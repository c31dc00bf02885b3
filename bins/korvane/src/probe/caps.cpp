#include "probe/caps.hpp"

#include <iostream>

#include "render/clean.hpp"

namespace korvane::probe {

std::string caps_text(const kr_ddc::session::Platform& platform) {
  const auto displays = kr_ddc::session::probe_all(platform);
  if (displays.empty()) return kr_ddc::display_report(platform);
  std::string out;
  for (const auto& c : displays) {
    const auto& d = c.display;
    out += "=== " + render::clean(d.listing_label()) + " ===\n";
    // A display's bytes could move the cursor or recolour the terminal: controls become spaces.
    if (d.capabilities.state == kr_ddc::Capabilities::State::Read) {
      out += render::clean(d.capabilities.bytes) + "\n";
    } else {
      out += "unavailable: the display did not answer\n";
    }
    out += "\n";
  }
  return out;
}

Outcome caps_command(const kr_ddc::session::Platform& platform) {
  std::cout << caps_text(platform) << std::flush;
  return std::nullopt;
}

}  // namespace korvane::probe
