#include "daemon/system_notices.hpp"

#include <filesystem>
#include <system_error>

#include "kr_rt/log.hpp"
#include "kr_rt/named_thread.hpp"
#include "kr_sys/firewalld.hpp"
#include "kr_sys/power_source.hpp"
#include "workers/firewall_watch.hpp"
#include "workers/session.hpp"

namespace korvaned::daemon {
namespace {

constexpr const char* kPowerTarget = "korvaned::power";

// Starts the watcher; gives the sender of its check requests, none when it did not start. The
// watcher ends once that sender is gone; a send fails once the watcher has ended.
std::optional<kr_rt::Sender<kr_core::Unit>> start_firewall_watch(const power::DaemonEvents& events,
                                                                 std::uint16_t link_port) {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    kr_rt::log::warn("korvaned::firewall", "korvaned cannot tell where it runs from (" +
                                               ec.message() +
                                               "), so it does not look at the firewall");
    return std::nullopt;
  }
  auto [checks_tx, checks_rx] = kr_rt::make_unbounded_queue<kr_core::Unit>();
  auto thread = kr_rt::spawn_named(
      "firewall",
      [events, program = program.string(), link_port,
       checks = std::make_shared<kr_rt::Receiver<kr_core::Unit>>(std::move(checks_rx))]() mutable {
        auto firewalld = kr_sys::open_firewalld();
        if (!firewalld) {
          checks.reset();  // checks fail from now on, before the line says so
          kr_rt::log::warn("korvaned::firewall",
                           "korvaned cannot look at the firewall: " + firewalld.error());
          return;
        }
        workers::run_firewall_watch(
            **firewalld,
            workers::FirewallWatchInputs{events, program, link_port, std::move(*checks)});
      });
  if (!thread) {
    kr_rt::log::warn("korvaned::firewall",
                     "korvaned cannot watch the firewall: " + thread.error().detail());
    return std::nullopt;
  }
  thread->detach();
  return std::move(checks_tx);
}

}  // namespace

SystemNotices start_system_notices(const power::DaemonEvents& events,
                                   std::shared_ptr<kr_input::SessionLockCell> session_locked,
                                   std::uint16_t link_port) {
  auto session = kr_rt::spawn_named(
      "korvaned-session", [events, locked = std::move(session_locked)]() mutable {
        workers::run_system_session(std::move(events), std::move(locked));
      });
  if (session) {
    session->detach();
  } else {
    kr_rt::log::warn(kPowerTarget,
                     "the logout notice thread could not start: " + session.error().detail());
  }

  SystemNotices notices{std::make_shared<workers::PowerSourceCell>(0), {}};
  if (auto checks = start_firewall_watch(events, link_port)) {
    notices.ask_firewall = [checks = std::move(*checks)]() mutable {
      return checks.try_send(kr_core::Unit{}).ok();
    };
  }
  auto poller = kr_rt::spawn_named(
      "korvane power", [weak = std::weak_ptr<workers::PowerSourceCell>(notices.power_source)] {
        auto reader = kr_sys::upower_reader();
        workers::run_power_poll(weak, *reader);
      });
  if (poller) {
    poller->detach();
  } else {
    kr_rt::log::warn(kPowerTarget, "the power source cannot be watched (" +
                                       poller.error().detail() + "): it counts as mains");
  }
  return notices;
}

}  // namespace korvaned::daemon
