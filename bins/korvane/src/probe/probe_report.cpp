// The report of `korvane probe`: one block per display, everything a display sent made safe
// for a terminal.

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "probe/probe.hpp"
#include "render/clean.hpp"

namespace korvane::probe {
namespace {

std::string_view provenance_word(InputProvenance p) {
  switch (p) {
    case InputProvenance::Verified:
      return "verified";
    case InputProvenance::Declared:
      return "declared";
    case InputProvenance::Standard:
      break;
  }
  return "standard";
}

std::string key_lines(const std::optional<kr_ddc::IdentityKey>& key) {
  using kr_ddc::config::KeySource;
  if (!key) {
    return "  config key     UNAVAILABLE - no panel identity and no capabilities\n"
           "                 string, so config has nothing to key on\n";
  }
  switch (key->source) {
    case KeySource::CapabilitiesFingerprint:
      return fmt::format(
          "  config key     {}  (capabilities fingerprint - two identical monitors\n"
          "                 would share this key)\n",
          key->text);
    case KeySource::Serial:
      return fmt::format("  config key     {}  (serial number only)\n", key->text);
    case KeySource::Edid:
      break;
  }
  return fmt::format("  config key     {}  (panel identity)\n", key->text);
}

std::string block(const DisplayProbe& p) {
  std::string out = render::clean(p.label) + "\n";
  out += fmt::format("  backend        {} (handle {})\n", p.backend, render::clean(p.backend_id));
  if (p.declared_model) {
    out += fmt::format("  declared model {}  <- from the capabilities string, often a codename\n",
                       render::clean(*p.declared_model));
  }
  out += key_lines(p.key);
  out +=
      fmt::format("  edid           {}  |  identity: {}\n", p.edid_present ? "present" : "absent",
                  kr_ddc::identity_source_text(p.identity_source));
  if (const auto* size = std::get_if<std::size_t>(&p.capabilities)) {
    out += fmt::format("  capabilities   {} bytes\n", *size);
  } else {
    out += fmt::format("  capabilities   unavailable ({})\n",
                       render::clean(std::get<std::string>(p.capabilities)));
  }

  out += "\n  DDC read trust\n";
  for (const auto& r : p.reads) {
    if (const auto* v = std::get_if<VcpRead::Value>(&r.outcome)) {
      out += fmt::format("    {:#04x} {:<14} value {:<6} max {}\n", r.code, r.name, v->current,
                         v->maximum);
    } else {
      out += fmt::format("    {:#04x} {:<14} no reply ({})\n", r.code, r.name,
                         render::clean(std::get<std::string>(r.outcome)));
    }
  }
  out += fmt::format("    verdict: {}\n", p.verdict.probe_text());

  out += "\n  input candidates (best-believed first)\n";
  for (const auto& c : p.candidates) {
    out += fmt::format("    {:#04x} ({:<3}) {:<16} {}\n", c.value, c.value, c.name,
                       provenance_word(c.provenance));
  }
  const bool any_verified = std::any_of(p.candidates.begin(), p.candidates.end(), [](auto& c) {
    return c.provenance == InputProvenance::Verified;
  });
  if (!any_verified) {
    out +=
        "    None of these are verified yet. `declared` means the display said so,\n"
        "    which is only a hint - displays do misreport their own inputs.\n";
  }

  if (p.current_input) {
    const auto v = *p.current_input;
    out += fmt::format("\n  current input  reads back as {}\n", kr_ddc::input_name(v));
    const auto& declared = p.declared_inputs;
    if (!declared.empty() && std::find(declared.begin(), declared.end(), v) == declared.end()) {
      out += fmt::format(
          "    CAUTION: that value is not among the {} value(s) this display\n"
          "             declares, so it may not be the value that selects\n"
          "             this input. Do not feed it back as a write without\n"
          "             verifying it first.\n",
          declared.size());
    }
  } else {
    out += "\n  current input  undeterminable - reads are not trustworthy on this link\n";
  }
  return out;
}

}  // namespace

std::string probe_text(const kr_ddc::session::Platform& platform,
                       const std::vector<kr_ddc::config::MonitorConfig>& monitors) {
  const auto probes = probe_displays(platform, monitors);
  if (probes.empty()) return kr_ddc::display_report(platform);
  std::string out = "korvane probe - read-only, nothing was written to any display\n\n";
  for (std::size_t i = 0; i < probes.size(); ++i) {
    out += fmt::format("[{}] {}\n", i + 1, block(probes[i]));
  }
  return out;
}

Outcome probe_command(const kr_ddc::session::Platform& platform) {
  std::cout << probe_text(platform, stored_monitors()) << std::flush;
  return std::nullopt;
}

}  // namespace korvane::probe
