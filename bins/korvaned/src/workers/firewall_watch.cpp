#include "workers/firewall_watch.hpp"

#include <thread>

#include "kr_api/firewall.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::workers {
namespace {

constexpr const char* kFirewallTarget = "korvaned::firewall";

void log_verdict(power::FirewallState state, const std::string& program, std::uint16_t port) {
  const std::string p = std::to_string(port);
  switch (state) {
    case power::FirewallState::LetsIn:
      kr_rt::log::info(kFirewallTarget, "the firewall lets " + program + " in on UDP " + p +
                                            " on the networks it is on");
      break;
    case power::FirewallState::NotCovered:
    case power::FirewallState::NoRule:  // firewalld always has rules: never judged
      kr_rt::log::warn(kFirewallTarget,
                       "the firewall's rules for " + program + " do not let it in on UDP " + p +
                           " and mDNS on the networks it is on: other computers may "
                           "not reach this one. `korvane firewall allow` replaces them");
      break;
    case power::FirewallState::Blocked:
      kr_rt::log::warn(kFirewallTarget, "firewalld's panic mode blocks " + program +
                                            ": other computers cannot reach this one");
      break;
  }
}

}  // namespace

kr_core::Result<power::FirewallState, std::string> read_firewall_verdict(
    kr_sys::Firewalld& firewalld, const std::vector<std::string>& zones, std::uint16_t link_port) {
  auto state = kr_api::firewall::read_state(firewalld, zones);
  if (!state) return kr_core::Err{state.error()};
  switch (state->verdict(link_port)) {
    case kr_api::firewall::FirewallVerdict::Allowed:
      return power::FirewallState::LetsIn;
    case kr_api::firewall::FirewallVerdict::Blocked:
      return power::FirewallState::Blocked;
    case kr_api::firewall::FirewallVerdict::Missing:
    case kr_api::firewall::FirewallVerdict::Absent:
      break;
  }
  return power::FirewallState::NotCovered;
}

void run_firewall_watch(kr_sys::Firewalld& firewalld, FirewallWatchInputs inputs,
                        FirewallWatchTimings timings) {
  std::optional<power::FirewallState> last;
  std::optional<std::chrono::steady_clock::time_point> last_full;
  // The zones of the previous round; none when they could not be read (or firewalld was away).
  std::optional<std::vector<std::string>> previous;
  bool previous_failed = false;
  bool asked = false;
  for (;;) {
    if (firewalld.running()) {
      auto zones = firewalld.active_zones();
      const bool changed = previous && (!zones || *zones != *previous);
      const bool due = asked || !last_full || changed || (zones && !previous) ||
                       std::chrono::steady_clock::now() - *last_full >= timings.full;
      if (due) {
        if (changed) {
          kr_rt::log::info(kFirewallTarget,
                           "the networks changed profile: korvaned looks at the firewall again");
        }
        last_full = std::chrono::steady_clock::now();
        auto verdict =
            zones ? read_firewall_verdict(firewalld, *zones, inputs.link_port)
                  : kr_core::Result<power::FirewallState, std::string>(kr_core::Err{zones.error()});
        if (!verdict) {
          if (!previous_failed) {
            kr_rt::log::warn(kFirewallTarget,
                             "korvaned cannot look at the firewall: " + verdict.error());
          }
          previous_failed = true;
        } else {
          previous_failed = false;
          const bool differs = !last || *last != *verdict;
          if (differs) log_verdict(*verdict, inputs.program, inputs.link_port);
          if (differs || asked) {
            if (!inputs.events.try_send(power::DaemonEvent{power::Firewall{*verdict}})) return;
          }
          last = *verdict;
        }
      }
      previous = zones ? std::optional<std::vector<std::string>>(std::move(*zones)) : std::nullopt;
    } else {
      // Gone: its next start counts as a change of networks.
      previous.reset();
    }
    asked = false;
    if (inputs.checks) {
      auto check = inputs.checks->recv_for(timings.round);
      if (check) {
        asked = true;
      } else if (check.error() == kr_rt::RecvError::closed) {
        return;
      }
    } else {
      std::this_thread::sleep_for(timings.round);
    }
    if (inputs.events.is_closed()) return;
  }
}

}  // namespace korvaned::workers
