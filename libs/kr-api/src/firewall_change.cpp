// Changing what firewalld lets in: firewall-cmd run once as an administrator, for korvaned's
// link port and mDNS, on the zones in use and the default one.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "kr_api/firewall.hpp"
#include "kr_sys/process.hpp"
#include "kr_sys/process_control.hpp"

namespace kr_api::firewall {
namespace {

// $1 firewall-cmd, $2 add or remove, $3 the ports joined by ",", then the zones. Only $3 is
// split (on ","); every other value stays one word.
constexpr const char* kChangeScript =
    "IFS=,\n"
    "fw=$1 verb=$2 ports=$3\n"
    "shift 3\n"
    "for layer in runtime permanent; do\n"
    "  for zone in \"$@\"; do\n"
    "    flags=\n"
    "    for port in $ports; do flags=\"$flags,--$verb-port=$port\"; done\n"
    "    if [ \"$layer\" = permanent ]; then flags=\"--permanent$flags\"; else flags=${flags#,}; "
    "fi\n"
    "    \"$fw\" --zone=\"$zone\" $flags || exit\n"
    "  done\n"
    "done\n";

// A failed reading, as both actions and the status say it.
kr_core::Err<std::string> not_asked(const std::string& error) {
  return kr_core::Err{"cannot ask firewalld: " + error};
}

// korvaned's port and mDNS as firewall-cmd names them.
std::string port_entries(std::uint16_t port) {
  if (port == kMdnsPort) return fmt::format("{}/udp", kMdnsPort);
  return fmt::format("{}/udp,{}/udp", port, kMdnsPort);
}

// The ports as the sentences give them: "5353", or "47400,5353".
std::string port_list(std::uint16_t port) {
  if (port == kMdnsPort) return std::to_string(kMdnsPort);
  return fmt::format("{},{}", port, kMdnsPort);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The zones in use and the default one, which networks joined later take.
kr_core::Result<std::vector<std::string>, std::string> zones_to_change(
    kr_sys::Firewalld& firewalld) {
  auto zones = firewalld.active_zones();
  if (!zones) return not_asked(zones.error());
  auto fallback = firewalld.default_zone();
  if (!fallback) return not_asked(fallback.error());
  if (std::find(zones->begin(), zones->end(), *fallback) == zones->end()) {
    zones->push_back(std::move(*fallback));
  }
  return std::move(*zones);
}

kr_core::Result<FirewallVerdict, std::string> verdict_over(kr_sys::Firewalld& firewalld,
                                                           const std::vector<std::string>& zones,
                                                           std::uint16_t port) {
  auto state = read_state(firewalld, zones);
  if (!state) return not_asked(state.error());
  return state->verdict(port);
}

kr_core::Result<std::string, std::string> firewall_cmd() {
  auto found = kr_sys::find_program("firewall-cmd");
  if (!found)
    return kr_core::Err{std::string("cannot change firewalld: firewall-cmd is not installed")};
  return found->string();
}

}  // namespace

std::vector<std::string> change_command(const std::string& firewall_cmd, bool add,
                                        const std::string& ports,
                                        const std::vector<std::string>& zones) {
  std::vector<std::string> argv = {
      "/bin/sh", "-c", kChangeScript, "korvane-firewall", firewall_cmd, add ? "add" : "remove",
      ports};
  argv.insert(argv.end(), zones.begin(), zones.end());
  return argv;
}

kr_core::Status<std::string> run_elevated(const std::vector<std::string>& argv, int wait_seconds) {
  using std::chrono::milliseconds;
  const bool root = kr_sys::this_process().effective_user_id() == 0;
  std::vector<std::string> run = argv;
  if (!root) {
    auto pkexec = kr_sys::find_program("pkexec");
    if (!pkexec) {
      return kr_core::Err{std::string("cannot ask for an administrator: pkexec is not installed")};
    }
    run.insert(run.begin(), pkexec->string());
  }
  auto child = kr_sys::Child::start(run);
  if (!child) {
    return kr_core::Err{fmt::format("cannot run {}: {}", run.front(), child.error().message())};
  }
  const milliseconds limit = root ? milliseconds(60'000) : milliseconds(wait_seconds * 1'000LL);
  const auto status = child->wait(limit);
  if (!status) {
    if (root) {
      child->kill();
      return kr_core::Err{std::string("firewall-cmd did not finish within a minute")};
    }
    return kr_core::Err{
        fmt::format("nobody answered the administrator prompt within {} seconds", wait_seconds)};
  }
  if (!root && *status == 126) {
    return kr_core::Err{std::string("the administrator prompt was turned down")};
  }
  if (!root && *status == 127) {
    return kr_core::Err{
        std::string("cannot ask for an administrator: pkexec ended with status 127")};
  }
  if (*status != 0)
    return kr_core::Err{fmt::format("firewall-cmd failed (exit status {})", *status)};
  return kr_core::Unit{};
}

kr_core::Result<std::string, std::string> allow(kr_sys::Firewalld& firewalld,
                                                const std::string& daemon, std::uint16_t port,
                                                int wait_seconds) {
  auto zones = zones_to_change(firewalld);
  if (!zones) return not_asked(zones.error());
  auto before = verdict_over(firewalld, *zones, port);
  if (!before) return kr_core::Err{before.error()};
  if (*before == FirewallVerdict::Allowed) {
    return fmt::format("rules for {} already let it in on UDP {} on every network", daemon,
                       port_list(port));
  }
  auto fw = firewall_cmd();
  if (!fw) return kr_core::Err{fw.error()};
  if (auto ran = run_elevated(change_command(*fw, true, port_entries(port), *zones), wait_seconds);
      !ran) {
    return kr_core::Err{fmt::format("{} (the firewall's rules for it were {})", ran.error(),
                                    verdict_word(*before))};
  }
  auto after = verdict_over(firewalld, *zones, port);
  if (!after) return kr_core::Err{after.error()};
  if (*after != FirewallVerdict::Allowed) {
    return kr_core::Err{
        fmt::format("firewalld took the change, and the firewall still does not "
                    "let {} in ({})",
                    daemon, verdict_word(*after))};
  }
  return fmt::format("the firewall lets {} in now, on every network (zones {})", daemon,
                     joined(*zones));
}

kr_core::Result<std::string, std::string> remove(kr_sys::Firewalld& firewalld,
                                                 const std::string& daemon, std::uint16_t port,
                                                 int wait_seconds) {
  auto all = firewalld.all_zones();
  if (!all) return not_asked(all.error());
  std::vector<std::string> listing;
  for (const auto& name : *all) {
    auto zone = firewalld.zone(name);
    if (!zone) return not_asked(zone.error());
    const bool lists = std::any_of(zone->ports.begin(), zone->ports.end(), [&](const auto& e) {
      return e.protocol == "udp" &&
             (e.ports == std::to_string(port) || e.ports == std::to_string(kMdnsPort));
    });
    if (lists) listing.push_back(name);
  }
  if (listing.empty()) return fmt::format("the firewall has no rule for {}", daemon);
  auto fw = firewall_cmd();
  if (!fw) return kr_core::Err{fw.error()};
  if (auto ran =
          run_elevated(change_command(*fw, false, port_entries(port), listing), wait_seconds);
      !ran) {
    return kr_core::Err{ran.error()};
  }
  return fmt::format("the firewall's rules for {} are gone", daemon);
}

}  // namespace kr_api::firewall
