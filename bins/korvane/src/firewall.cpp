#include "firewall.hpp"

#include <fmt/format.h>

#include <iostream>
#include <span>
#include <string>

#include "autostart/autostart.hpp"
#include "kr_api/client/exchange.hpp"
#include "kr_api/firewall.hpp"
#include "kr_store/dirs.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_store/write_whole.hpp"
#include "kr_sys/files.hpp"
#include "render/now_utc.hpp"
#include "run.hpp"

namespace korvane::firewall {
namespace {

using kr_api::firewall::FirewallVerdict;

// How long the administrator prompt is waited for, in seconds.
constexpr int kPromptWait = 120;
constexpr int kUnattendedWait = 20;

// korvaned's UDP port as its settings give it; the default when they cannot be read.
std::uint16_t link_port() {
  auto dirs = kr_store::Dirs::resolve();
  if (!dirs) return kr_store::settings::LinkSettings::kDefaultPort;
  auto settings = kr_store::settings::Settings::load_for_cli(dirs->config);
  return settings ? settings->link.port : kr_store::settings::LinkSettings::kDefaultPort;
}

// A sentence of the firewall commands as printed: its first letter upper-cased, a period added.
std::string refused_text(const std::string& text) {
  std::string message = text;
  if (!message.empty() && message[0] >= 'a' && message[0] <= 'z') message[0] -= 'a' - 'A';
  return message + ".";
}

Failure refused(const std::string& text) {
  return Exit{Exit::Kind::Refused, refused_text(text)};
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

// firewalld on the system bus, whether it runs there or not; an error when there is no bus.
kr_core::Result<std::unique_ptr<kr_sys::Firewalld>, std::string> open_bus() {
  auto firewalld = kr_sys::open_firewalld();
  if (!firewalld) return kr_core::Err{"cannot ask firewalld: " + firewalld.error()};
  return std::move(*firewalld);
}

// firewalld on the system bus, when it runs there.
kr_core::Result<std::unique_ptr<kr_sys::Firewalld>, std::string> open_firewalld() {
  auto firewalld = open_bus();
  if (firewalld && !(*firewalld)->running()) {
    return kr_core::Err{std::string("cannot ask firewalld: it does not run on this computer")};
  }
  return firewalld;
}

Outcome show(const std::string& path, std::uint16_t port) {
  auto firewalld = open_bus();
  if (!firewalld) return refused(firewalld.error());
  // Without firewalld there are no firewalld rules to judge, and none are needed.
  if (!(*firewalld)->running()) {
    std::cout << "firewalld does not run on this computer: there is no firewalld to check.\n"
              << std::flush;
    return std::nullopt;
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

// `allow` or `remove`: one administrator's run, a line in firewall.log whatever came of it, and
// after a change that let korvaned in, korvaned asked to look at the firewall again.
Outcome change(bool allow, const std::string& path, std::uint16_t port, int wait_seconds) {
  auto result = [&]() -> kr_core::Result<std::string, std::string> {
    auto firewalld = open_firewalld();
    if (!firewalld) return kr_core::Err{firewalld.error()};
    return allow ? kr_api::firewall::allow(**firewalld, path, port, wait_seconds)
                 : kr_api::firewall::remove(**firewalld, path, port, wait_seconds);
  }();
  const std::string_view action = allow ? "allow" : "remove";
  if (auto dirs = kr_store::Dirs::resolve(); !dirs) {
    std::cerr << "The firewall's log could not be written: " << dirs.error().message() << "\n";
  } else {
    log_append(dirs->logs, render::now_utc().long_text, action, result);
  }
  if (!result) return refused(result.error());
  std::cout << refused_text(*result) << "\n" << std::flush;
  if (allow) (void)kr_api::client::request(kr_api::Request{kr_api::Request::FirewallCheck{}});
  return std::nullopt;
}

}  // namespace

void log_append(const std::filesystem::path& logs, std::string_view time, std::string_view action,
                const kr_core::Result<std::string, std::string>& result) {
  const std::string line = result ? fmt::format("{} {}: {}\n", time, action, *result)
                                  : fmt::format("{} {} failed: {}\n", time, action, result.error());
  const auto file = logs / kLogName;
  auto fail = [](const std::string& why) {
    std::cerr << "The firewall's log could not be written: " << why << "\n" << std::flush;
  };
  // Made as korvaned makes its folders and its log: the user's alone.
  if (auto made = kr_store::create_folders(logs); !made) return fail(made.error().message());
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > 0 && size + line.size() > kLogLimit) {
    auto older = file;
    older += ".1";
    std::filesystem::rename(file, older, ec);
    if (ec) return fail(ec.message());
  }
  kr_sys::files::File out;
  if (auto failed = kr_sys::files::open_append(file, kr_store::kSecretFileMode, out)) {
    return fail(failed.message());
  }
  if (auto failed = kr_sys::files::write_all(out, std::as_bytes(std::span(line)))) {
    return fail(failed.message());
  }
}

Outcome command(const cmd::Firewall& c) {
  auto daemon = autostart::daemon_path();
  if (const auto* failed = std::get_if<Failure>(&daemon)) return *failed;
  const std::string path = std::get<std::filesystem::path>(daemon).string();
  const std::uint16_t port = link_port();
  if (!c.action) return show(path, port);
  return change(std::holds_alternative<cmd::Allow>(*c.action), path, port,
                c.unattended ? kUnattendedWait : kPromptWait);
}

}  // namespace korvane::firewall
