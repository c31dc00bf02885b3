// Changing what firewalld lets in: firewall-cmd run once as an administrator, for korvaned's
// link port and mDNS, on the zones in use and the default one.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "kr_api/firewall.hpp"
#include "kr_sys/process.hpp"
#include "kr_sys/process_control.hpp"

namespace kr_api::firewall {
namespace {

// $1 firewall-cmd, $2 add or remove, $3 the ports joined by ",", then the zones. Only $3 is
// split (on ","); every other value stays one word. firewall-cmd's "success" lines go nowhere,
// so that the result's sentence is all korvane prints; its errors are on its standard error.
// (Its --quiet would drop those too.)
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
    "    \"$fw\" --zone=\"$zone\" $flags >/dev/null || exit\n"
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

// Where pkexec and firewall-cmd are taken from.
std::vector<std::filesystem::path>& program_folders() {
  static std::vector<std::filesystem::path> folders = kr_sys::kSystemProgramFolders;
  return folders;
}

// "/usr/sbin, /usr/bin, /sbin or /bin".
std::string folders_text() {
  const auto& folders = program_folders();
  std::string out;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) out += i + 1 == folders.size() ? " or " : ", ";
    out += folders[i].string();
  }
  return out;
}

// `name` from the system's own folders, never from PATH: what runs as root must be root's
// alone to change. `failed` opens the sentences of refusal.
kr_core::Result<std::string, std::string> system_program(std::string_view name,
                                                         std::string_view failed) {
  auto found = kr_sys::find_system_program(name, program_folders());
  if (found) return found->string();
  if (found.error().kind == kr_sys::SystemProgramError::Kind::missing) {
    return kr_core::Err{fmt::format("{}: {} is not installed in {}", failed, name, folders_text())};
  }
  return kr_core::Err{fmt::format("{}: {}, so {} is not run with an administrator's rights", failed,
                                  found.error().why, name)};
}

kr_core::Result<std::string, std::string> firewall_cmd() {
  return system_program("firewall-cmd", "cannot change firewalld");
}

// pkexec's own words on standard error when it ran nothing: "Request dismissed" with 126 when
// the prompt was turned down, "Not authorized" with 127 when it gave no rights, other reasons
// with 127. Without them, 126 and 127 may as well be the status of the command it ran.
constexpr std::string_view kPkexecSays = "Error executing command as another user: ";

// The sentence for pkexec's status 126 or 127, by what pkexec wrote to standard error.
std::string pkexec_refusal(int status, const std::string& said) {
  std::optional<std::string_view> reason;
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = std::min(said.find('\n', at), said.size());
    const std::string_view line = std::string_view(said).substr(at, end - at);
    if (line.starts_with(kPkexecSays)) reason = line.substr(kPkexecSays.size());
    at = end + 1;
  }
  if (!reason) return fmt::format("pkexec or firewall-cmd failed (exit status {})", status);
  if (status == 126 && reason->starts_with("Request dismissed")) {
    return "the administrator prompt was turned down";
  }
  if (status == 127 && reason->starts_with("Not authorized")) {
    return "the administrator prompt was turned down or refused";
  }
  return fmt::format("cannot ask for an administrator: pkexec ended with status {}", status);
}

}  // namespace

void use_program_folders(std::vector<std::filesystem::path> folders) {
  program_folders() = std::move(folders);
}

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
    auto pkexec = system_program("pkexec", "cannot ask for an administrator");
    if (!pkexec) return kr_core::Err{pkexec.error()};
    run.insert(run.begin(), *pkexec);
  }
  auto child = kr_sys::Child::start(run, !root);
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
  if (!root && (*status == 126 || *status == 127)) {
    return kr_core::Err{pkexec_refusal(*status, child->stderr_text())};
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
