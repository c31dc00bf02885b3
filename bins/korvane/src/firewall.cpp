#include "firewall.hpp"

#include <fmt/format.h>

#include <iostream>
#include <string>

#include "autostart/autostart.hpp"
#include "kr_api/firewall.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/settings/settings.hpp"
#include "run.hpp"

namespace korvane::firewall {
namespace {

using kr_api::firewall::FirewallVerdict;

// korvaned's UDP port as its settings give it; the default when they cannot be read.
std::uint16_t link_port() {
  auto dirs = kr_store::Dirs::resolve();
  if (!dirs) return kr_store::settings::LinkSettings::kDefaultPort;
  auto settings = kr_store::settings::Settings::load_for_cli(dirs->config);
  return settings ? settings->link.port : kr_store::settings::LinkSettings::kDefaultPort;
}

// An error of the firewall commands: its first letter upper-cased and a period added.
Failure refused(const std::string& text) {
  std::string message = text;
  if (!message.empty() && message[0] >= 'a' && message[0] <= 'z') message[0] -= 'a' - 'A';
  return Exit{Exit::Kind::Refused, message + "."};
}

std::string verdict_line(FirewallVerdict verdict, const std::string& path, std::uint16_t port) {
  switch (verdict) {
    case FirewallVerdict::Allowed:
      return fmt::format("The firewall lets {} in on UDP {} on the networks this computer is on.",
                         path, port);
    case FirewallVerdict::Blocked:
      return fmt::format("firewalld's panic mode blocks {}: other computers cannot reach this one.",
                         path);
    case FirewallVerdict::Missing:
    case FirewallVerdict::Absent:
      break;
  }
  return fmt::format(
      "The firewall's rules for {} do not let it in on UDP {} and {} on the networks this "
      "computer is on: run `korvane firewall allow`.",
      path, port, kr_api::firewall::kMdnsPort);
}

Outcome show() {
  auto daemon = autostart::daemon_path();
  if (const auto* failed = std::get_if<Failure>(&daemon)) return *failed;
  const std::string path = std::get<std::filesystem::path>(daemon).string();
  const std::uint16_t port = link_port();
  auto firewalld = kr_sys::open_firewalld();
  if (!firewalld) return refused("cannot ask firewalld: " + firewalld.error());
  if (!(*firewalld)->running()) {
    return refused("cannot ask firewalld: it does not run on this computer");
  }
  auto zones = (*firewalld)->active_zones();
  if (!zones) return refused("cannot ask firewalld: " + zones.error());
  auto state = kr_api::firewall::read_state(**firewalld, *zones);
  if (!state) return refused("cannot ask firewalld: " + state.error());
  const FirewallVerdict verdict = state->verdict(port);
  std::string out = verdict_line(verdict, path, port) + "\n";
  for (const auto& e : state->letting_in(port)) {
    out +=
        fmt::format("  allow rule \"{}\": UDP ports {}, zone {}\n", e.entry, e.udp_ports, e.zone);
  }
  std::cout << out << std::flush;
  if (verdict == FirewallVerdict::Allowed) return std::nullopt;
  return Exit{Exit::Kind::Quiet, {}};
}

}  // namespace

Outcome command(const cmd::Firewall& c) {
  if (!c.action) return show();
  return not_built(std::holds_alternative<cmd::Allow>(*c.action) ? "firewall allow"
                                                                 : "firewall remove");
}

}  // namespace korvane::firewall
