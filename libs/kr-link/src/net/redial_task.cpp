#include "net/redial_task.hpp"

namespace kr_link::net {

namespace {

constexpr std::string_view kLogTarget = "kr_link::quic::dial";

}  // namespace

asio::awaitable<void> redial_task(kr_core::id::SeatId seat, std::chrono::seconds initial_delay,
                                  std::shared_ptr<RedialHost> host) {
  RedialCore core(seat, initial_delay);
  redial::Step step = core.start();
  for (;;) {
    for (const auto& line : step.lines) kr_rt::log::write(kLogTarget, line.level, line.text);
    if (step.diagnose) host->diagnose(*step.diagnose);
    if (step.not_known_there) host->not_known_there();
    if (step.offer_found) host->offer_found();
    const auto& command = step.command;
    if (std::holds_alternative<redial::End>(command)) break;
    if (const auto* p = std::get_if<redial::Pause>(&command)) {
      const auto wakes = co_await host->sleep_or_wake(p->length, p->wakes_seen);
      step = core.paused(wakes);
    } else if (std::holds_alternative<redial::Look>(command)) {
      step = core.looked(host->look(), host->now(), host->random());
    } else if (std::holds_alternative<redial::WaitForChange>(command)) {
      co_await host->wait_change_or_wake();
      step = core.changed();
    } else if (std::holds_alternative<redial::AskRoster>(command)) {
      step = core.roster_answered(host->roster_knows(), host->now());
    } else if (std::holds_alternative<redial::GatherAddresses>(command)) {
      auto roster = co_await host->roster_addresses();
      step = core.gathered(redial_addresses(std::move(roster), host->mdns_address(), host->net()));
    } else {
      auto addresses = std::get<redial::Dial>(command).addresses;
      auto result = co_await host->dial(std::move(addresses));
      step = core.dialed(result, host->now(), host->random());
    }
  }
  host->finished();
}

}  // namespace kr_link::net
