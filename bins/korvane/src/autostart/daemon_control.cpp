#include "autostart/daemon_control.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "kr_api/client/exchange.hpp"
#include "kr_api/endpoint.hpp"
#include "kr_store/dirs.hpp"
#include "kr_sys/local_socket.hpp"
#include "kr_sys/peer_credentials.hpp"
#include "kr_sys/process_control.hpp"
#include "render/clean.hpp"

namespace korvane::autostart {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kProbeDeadline = 3s;
constexpr auto kStopDeadline = 7s;
constexpr auto kExitAfterStop = 8s;
constexpr auto kBeforeForce = 300ms;
constexpr auto kExitAfterKill = 5s;
constexpr auto kBusyRetry = 50ms;
constexpr auto kBusyFor = 2s;
constexpr auto kStartAnswer = 10s;
constexpr auto kStartPoll = 250ms;
constexpr std::string_view kDaemonName = "korvaned";

Failure error(std::string message) {
  return Error{std::move(message), {}};
}

// Connects to korvaned's socket to learn which process serves it: none when nobody does.
std::variant<std::optional<kr_sys::HeldProcess>, Failure> hold_server(
    const std::filesystem::path& socket) {
  const auto first = Clock::now();
  for (;;) {
    auto connected = kr_sys::connect_local_stream(socket);
    if (connected) {
      const int fd = *connected;
      auto uid = kr_sys::peer_uid(fd);
      auto pid = kr_sys::peer_pid(fd);
      kr_sys::close_descriptor(fd);
      if (!uid || !pid) {
        const int errnum = !uid ? uid.error() : pid.error();
        return error(fmt::format("cannot tell which process serves {}: {}", socket.string(),
                                 std::error_code(errnum, std::system_category()).message()));
      }
      // Another user's program on this user's socket is never asked, nor ended.
      if (std::to_string(*uid) != kr_api::user_sid()) {
        return error(kr_api::ClientError{kr_api::ClientError::Stranger{socket.string()}}.message());
      }
      auto held = kr_sys::HeldProcess::hold(*pid);
      if (!held) {
        return error(fmt::format("cannot tell which process serves {}: {}", socket.string(),
                                 held.error().message()));
      }
      return std::optional<kr_sys::HeldProcess>(std::move(held).value());
    }
    const std::error_code failed = connected.error();
    if (failed == std::errc::no_such_file_or_directory || failed == std::errc::connection_refused) {
      return std::optional<kr_sys::HeldProcess>();
    }
    if (failed != std::errc::resource_unavailable_try_again || Clock::now() - first >= kBusyFor) {
      return error(fmt::format("cannot reach korvaned at {} to stop it: {}", socket.string(),
                               failed.message()));
    }
    std::this_thread::sleep_for(kBusyRetry);
  }
}

Outcome stop_step(bool away) {
  auto socket = kr_api::client::endpoint();
  if (!socket) return error(socket.error().message());
  auto held = hold_server(*socket);
  if (auto* failure = std::get_if<Failure>(&held)) return std::move(*failure);
  auto& server = std::get<std::optional<kr_sys::HeldProcess>>(held);
  if (!server) return std::nullopt;  // korvaned is not running

  auto answer = kr_api::client::exchange(*socket, kr_api::Request::Stop{}, kStopDeadline);
  const bool done = answer && std::holds_alternative<kr_api::Response::Done>(answer->value);
  if (done && server->wait_end(kExitAfterStop)) return std::nullopt;
  if (away) {
    return error(
        "korvaned did not stop when asked, and keyboard and mouse are away from home, so it was "
        "left running: bring them home, then run this command again");
  }
  std::this_thread::sleep_for(kBeforeForce);
  if (server->wait_end(0ms)) return std::nullopt;
  const int pid = server->pid();
  auto image = server->image();
  if (!image) {
    if (server->wait_end(0ms)) return std::nullopt;
    return error(fmt::format("cannot tell what process {} is: {}", pid, image.error().message()));
  }
  // Only korvaned itself is ever ended: another program that took the socket is left alone.
  if (image->filename() != kDaemonName) {
    return error(
        fmt::format("the program serving korvaned's socket is {}, not korvaned, so it "
                    "was left running: end it with `kill {}` if it should not run",
                    image->string(), pid));
  }
  if (auto killed = server->kill()) {
    return error(
        fmt::format("cannot stop korvaned (process {}): {}. If it runs as root, end it "
                    "with `sudo kill {}`",
                    pid, killed.message(), pid));
  }
  if (!server->wait_end(kExitAfterKill)) {
    return error(
        fmt::format("korvaned (process {}) did not end within 5 s: end it with `kill -9 "
                    "{}`",
                    pid, pid));
  }
  return std::nullopt;
}

Outcome start_step(const std::optional<std::filesystem::path>& daemon) {
  if (!daemon) return error("there is no korvaned to start");
  std::filesystem::path folder = daemon->parent_path();
  if (folder.empty()) folder = ".";
  if (auto failed = kr_sys::start_detached(*daemon, folder)) {
    return error(fmt::format("cannot start {}: {}", daemon->string(), failed.message()));
  }
  return std::nullopt;
}

std::string log_path_text() {
  auto dirs = kr_store::Dirs::resolve();
  if (!dirs) return "the korvaned log";
  return kr_store::Dirs::log_file(dirs->logs).string();
}

}  // namespace

bool DaemonProbe::away() const {
  return status && !std::holds_alternative<kr_api::InputView::Home>(status->input.value);
}

DaemonProbe probe_from(kr_core::Result<kr_api::Response, kr_api::ClientError> answer) {
  using K = DaemonProbe::Kind;
  if (!answer) {
    const auto& kind = answer.error().kind;
    if (std::holds_alternative<kr_api::ClientError::NotRunning>(kind)) return {K::NotRunning, {}};
    if (std::holds_alternative<kr_api::ClientError::Version>(kind)) return {K::OtherBuild, {}};
    return {K::NoAnswer, std::nullopt};
  }
  auto* status = std::get_if<kr_api::Status>(&answer->value);
  if (!status) return {K::NoAnswer, std::nullopt};
  const K kind = status->version == kBuildVersion ? K::SameBuild : K::OtherBuild;
  return {kind, std::move(*status)};
}

DaemonProbe probe_daemon() {
  auto socket = kr_api::client::endpoint();
  if (!socket) return {DaemonProbe::Kind::NotRunning, std::nullopt};
  return probe_from(kr_api::client::exchange(*socket, kr_api::Request::Status{}, kProbeDeadline));
}

RestartPlan restart_plan(DaemonProbe::Kind probe, bool away) {
  using K = DaemonProbe::Kind;
  switch (probe) {
    case K::NotRunning:
      return {{Step::Start}, true, PlanNote::None};
    case K::SameBuild:
      return {{}, false, PlanNote::None};
    case K::OtherBuild:
      if (away) return {{}, false, PlanNote::OtherBuildLeftRunning};
      return {{Step::Stop, Step::Start}, true, PlanNote::None};
    case K::NoAnswer:
      break;
  }
  return {{Step::Stop, Step::Start}, true, PlanNote::None};
}

Outcome run_steps(const std::vector<Step>& steps,
                  const std::optional<std::filesystem::path>& daemon, bool away) {
  for (Step step : steps) {
    Outcome outcome = step == Step::Stop ? stop_step(away) : start_step(daemon);
    if (outcome) return outcome;
  }
  return std::nullopt;
}

Outcome start_and_check(bool starts, PlanNote note, const std::optional<kr_api::Status>& before) {
  if (note == PlanNote::OtherBuildLeftRunning) {
    std::cout << "Another version of korvaned is running while keyboard and mouse are away from "
                 "home, so it was left running. Bring them home, then run `korvane autostart on` "
                 "again to start this version.\n"
              << std::flush;
  }
  std::optional<kr_api::Status> status = before;
  if (starts) {
    status.reset();
    const auto until = Clock::now() + kStartAnswer;
    for (;;) {
      auto probe = probe_daemon();
      if (probe.status) {
        status = std::move(probe.status);
        break;
      }
      if (Clock::now() >= until) {
        return Exit{Exit::Kind::Refused,
                    fmt::format("korvaned did not answer within {} s of starting. Its log may say "
                                "why: {}. If it stopped before it could write there, run korvaned "
                                "in a terminal to see why.",
                                10, log_path_text())};
      }
      std::this_thread::sleep_for(kStartPoll);
    }
  }
  if (!status) return std::nullopt;
  std::string text = fmt::format("korvaned {} is running on {}.\n", render::clean(status->version),
                                 render::clean(status->seat));
  if (status->version != kBuildVersion) {
    text += fmt::format(
        "That is not this korvane's version, {}: put the korvane and korvaned of "
        "one build side by side, then run `korvane autostart on` again.\n",
        kBuildVersion);
  }
  for (const auto& problem : status->problems) {
    text += "korvaned says: " + render::clean_lines(problem) + "\n";
  }
  if (status->peers.empty()) {
    text +=
        "Next, pair it with another computer: run `korvane pair` here, then `korvane pair "
        "--join` on the other one and type the code.\n";
  }
  std::cout << text << std::flush;
  return std::nullopt;
}

void stopped_message(PlanNote note) {
  if (note == PlanNote::OtherBuildLeftRunning) {
    std::cout << "Another version of korvaned was left running, because keyboard and mouse are "
                 "away from home and it may not know how to bring them back as it stops. Bring "
                 "them home, then run `korvane autostart off` again to stop it.\n"
              << std::flush;
    return;
  }
  if (probe_daemon().kind == DaemonProbe::Kind::NotRunning) {
    std::cout << "korvaned is stopped.\n" << std::flush;
  } else {
    std::cout << "A korvaned you started yourself still runs: stop it with Ctrl+C in its "
                 "terminal.\n"
              << std::flush;
  }
}

std::string running_line(const std::optional<std::string>& version) {
  if (!version) return "korvaned: not running.\n";
  if (*version == kBuildVersion) return fmt::format("korvaned: running, version {}.\n", *version);
  return fmt::format(
      "korvaned: running, version {}, and this korvane is {}: run `korvane "
      "autostart on` to start the korvaned of this build.\n",
      render::clean(*version), kBuildVersion);
}

}  // namespace korvane::autostart
