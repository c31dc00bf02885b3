#include "autostart/autostart.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>

#include "autostart/daemon_control.hpp"
#include "autostart/login_entry.hpp"
#include "kr_api/client/exchange.hpp"
#include "kr_api/utf8.hpp"
#include "root_refusal.hpp"

namespace korvane::autostart {
namespace {

constexpr std::string_view kDaemonFile = "korvaned";

Outcome refuse_root() {
  if (kr_api::client::is_elevated()) return Error{std::string(kRunsAsRoot), {}};
  return std::nullopt;
}

std::string folder_text(const std::filesystem::path& daemon) {
  const auto folder = daemon.parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

bool names_file(const std::filesystem::path& daemon) {
  std::error_code ec;
  const auto st = std::filesystem::status(daemon, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// The entry's state as this korvane judges it for korvaned at `daemon`.
std::variant<EntryState, Failure> entry_state(const std::filesystem::path& file,
                                              const std::filesystem::path& daemon) {
  auto read = read_entry(file);
  if (auto* failure = std::get_if<Failure>(&read)) return std::move(*failure);
  const auto& text = std::get<std::optional<std::string>>(read);
  if (!text) return EntryState::Missing;
  auto exec = command_line(daemon);
  std::optional<std::string> ours;
  if (auto* line = std::get_if<std::string>(&exec)) ours = std::move(*line);
  return judge_entry(*text, ours);
}

}  // namespace

std::variant<std::filesystem::path, Failure> daemon_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"cannot tell where this korvane is", {ec.message()}};
  if (!exe.has_parent_path()) return Error{"cannot tell which folder this korvane is in", {}};
  return exe.parent_path() / kDaemonFile;
}

std::variant<std::filesystem::path, Failure> daemon_beside() {
  auto path = daemon_path();
  if (auto* daemon = std::get_if<std::filesystem::path>(&path); daemon && !names_file(*daemon)) {
    return Error{fmt::format("korvaned is not beside this korvane, in {}: put the korvaned of the "
                             "same build in that folder, then run `korvane autostart on` again",
                             folder_text(*daemon)),
                 {}};
  }
  return path;
}

void note_env_overrides() {
  for (const char* name : {"KORVANE_HOME", "KORVANE_CONFIG"}) {
    if (std::getenv(name) != nullptr) {
      std::cout << "Note: " << name
                << " is set in this shell, but korvaned started at login will not see it, and "
                   "uses the usual places.\n";
    }
  }
  std::cout << std::flush;
}

std::variant<AutostartReport, Failure> status() {
  auto path = daemon_path();
  if (auto* failure = std::get_if<Failure>(&path)) return std::move(*failure);
  const auto& daemon = std::get<std::filesystem::path>(path);
  if (!kr_api::is_utf8(daemon.string())) {
    auto refused = command_line(daemon);
    return std::move(std::get<Failure>(refused));
  }
  auto where = entry_path();
  if (auto* failure = std::get_if<Failure>(&where)) return std::move(*failure);
  const auto& file = std::get<std::filesystem::path>(where);
  auto state = entry_state(file, daemon);
  if (auto* failure = std::get_if<Failure>(&state)) return std::move(*failure);
  const EntryState entry = std::get<EntryState>(state);
  const DaemonProbe probe = probe_daemon();

  AutostartReport report;
  switch (entry) {
    case EntryState::Missing:
    case EntryState::SwitchedOff:
      report.text =
          "Autostart: off. Run `korvane autostart on` to start korvaned now and at every login.\n";
      break;
    case EntryState::Ours:
      report.text =
          fmt::format("Autostart: on. The desktop session, from {}, starts {} at every login.\n",
                      file.string(), daemon.string());
      break;
    case EntryState::Foreign:
      report.text = fmt::format(
          "Autostart: on, but the desktop session, from {}, starts something this korvane did "
          "not write: another copy of korvane wrote it, or it was edited. Run `korvane autostart "
          "on` to make it start {}.\n",
          file.string(), daemon.string());
      break;
  }
  report.healthy = entry == EntryState::Ours && probe.kind == DaemonProbe::Kind::SameBuild;
  std::optional<std::string> version;
  if (probe.status) version = probe.status->version;
  report.text += running_line(version);
  if (!names_file(daemon)) {
    report.text +=
        fmt::format("korvaned is not beside this korvane, in {}.\n", folder_text(daemon));
  }
  return report;
}

Outcome print_status() {
  auto made = status();
  if (auto* failure = std::get_if<Failure>(&made)) return std::move(*failure);
  const auto& report = std::get<AutostartReport>(made);
  std::cout << report.text << std::flush;
  if (report.healthy) return std::nullopt;
  return Exit{Exit::Kind::Quiet, {}};
}

Outcome on(const std::filesystem::path& daemon) {
  if (auto refused = refuse_root()) return refused;
  auto exec = command_line(daemon);
  if (auto* failure = std::get_if<Failure>(&exec)) return std::move(*failure);
  auto where = entry_path();
  if (auto* failure = std::get_if<Failure>(&where)) return std::move(*failure);
  const auto& file = std::get<std::filesystem::path>(where);
  auto state = entry_state(file, daemon);
  if (auto* failure = std::get_if<Failure>(&state)) return std::move(*failure);
  // An entry of ours that the session still starts is left as it is; every other is rewritten
  // whole, which also drops a switch that turned it off.
  if (std::get<EntryState>(state) != EntryState::Ours) {
    if (auto failed = write_entry(file, entry_text(std::get<std::string>(exec)))) return failed;
  }
  const DaemonProbe probe = probe_daemon();
  const RestartPlan plan = restart_plan(probe.kind, probe.away());
  if (auto failed = run_steps(plan.steps, daemon, probe.away())) return failed;
  std::cout << fmt::format(
                   "Autostart is on: the desktop session starts {} at every login.\nEntry: {}\n"
                   "Keep korvaned where it is, or run `korvane autostart on` again after moving "
                   "it.\n",
                   daemon.string(), file.string())
            << std::flush;
  return start_and_check(plan.starts, plan.note, probe.status);
}

Outcome on_command() {
  auto path = daemon_beside();
  if (auto* failure = std::get_if<Failure>(&path)) return std::move(*failure);
  note_env_overrides();
  return on(std::get<std::filesystem::path>(path));
}

Outcome off() {
  if (auto refused = refuse_root()) return refused;
  auto where = entry_path();
  if (auto* failure = std::get_if<Failure>(&where)) return std::move(*failure);
  const auto& file = std::get<std::filesystem::path>(where);
  if (auto failed = remove_entry(file)) return failed;
  const DaemonProbe probe = probe_daemon();
  PlanNote note = PlanNote::None;
  if (probe.kind == DaemonProbe::Kind::OtherBuild && probe.away()) {
    note = PlanNote::OtherBuildLeftRunning;
  } else if (probe.kind != DaemonProbe::Kind::NotRunning) {
    if (auto failed = run_steps({Step::Stop}, std::nullopt, probe.away())) return failed;
  }
  std::cout << fmt::format("Autostart is off: {} is gone.\n", file.string()) << std::flush;
  stopped_message(note);
  return std::nullopt;
}

Outcome command(AutostartAction action) {
  switch (action) {
    case AutostartAction::On:
      return on_command();
    case AutostartAction::Off:
      return off();
    case AutostartAction::Status:
      break;
  }
  return print_status();
}

Outcome start_command() {
  auto path = daemon_beside();
  if (auto* failure = std::get_if<Failure>(&path)) return std::move(*failure);
  if (auto refused = refuse_root()) return refused;
  const DaemonProbe probe = probe_daemon();
  const RestartPlan plan = restart_plan(probe.kind, probe.away());
  if (auto failed = run_steps(plan.steps, std::get<std::filesystem::path>(path), probe.away())) {
    return failed;
  }
  return start_and_check(plan.starts, plan.note, probe.status);
}

}  // namespace korvane::autostart
