#include "run.hpp"

#include <string>

#include "ask.hpp"
#include "autostart/autostart.hpp"
#include "files_send.hpp"
#include "firewall.hpp"
#include "hotkey.hpp"
#include "onekey/pair.hpp"
#include "probe/caps.hpp"
#include "probe/monitor_config.hpp"
#include "probe/monitor_input.hpp"
#include "probe/probe.hpp"
#include "render/bluetooth.hpp"
#include "render/layout.hpp"
#include "render/peers.hpp"
#include "render/transfers.hpp"
#include "report/report.hpp"
#include "seat.hpp"
#include "status_command.hpp"

namespace korvane {
namespace {

using kr_api::Request;

Outcome move(const cmd::Move& c) {
  constexpr std::string_view kPurpose = "to move keyboard and mouse";
  if (c.to == "home") return ask_done(Request::Home{}, kPurpose);
  if (c.to == "next") return ask_done(Request::Move{"next", std::nullopt}, kPurpose);
  auto name = resolve_seat(c.to);
  if (auto* failure = std::get_if<Failure>(&name)) return std::move(*failure);
  return ask_done(Request::Move{std::get<std::string>(name), std::nullopt}, kPurpose);
}

Outcome lock(const cmd::Lock& c) {
  std::optional<std::string> seat;
  if (c.seat) {
    auto name = resolve_seat(*c.seat);
    if (auto* failure = std::get_if<Failure>(&name)) return std::move(*failure);
    seat = std::get<std::string>(name);
  }
  return ask_done(Request::Lock{seat}, "to lock a computer");
}

Outcome peers(const cmd::Peers& c) {
  if (c.action) {
    if (const auto* forget = std::get_if<cmd::Forget>(&*c.action)) {
      auto name = resolve_seat(forget->name);
      if (auto* failure = std::get_if<Failure>(&name)) return std::move(*failure);
      return ask_done(Request::PeerForget{std::get<std::string>(name)}, "to forget a computer");
    }
    if (const auto* address = std::get_if<cmd::Address>(&*c.action)) {
      auto name = resolve_seat(address->name);
      if (auto* failure = std::get_if<Failure>(&name)) return std::move(*failure);
      auto where = parse_address(address->address);
      if (auto* failure = std::get_if<Failure>(&where)) return std::move(*failure);
      return ask_done(
          Request::PeerAddress{std::get<std::string>(name), std::get<std::string>(where)},
          "to remember an address");
    }
  }
  return render::peers();
}

Outcome files(const cmd::Files& c) {
  if (c.action) {
    if (const auto* send = std::get_if<cmd::Send>(&*c.action)) {
      return files_send(send->to, send->paths);
    }
    if (const auto* pause = std::get_if<cmd::PauseFile>(&*c.action)) {
      return render::transfer_by_prefix(pause->id, render::TransferAction::Pause);
    }
    if (const auto* resume = std::get_if<cmd::ResumeFile>(&*c.action)) {
      return render::transfer_by_prefix(resume->id, render::TransferAction::Resume);
    }
    if (const auto* cancel = std::get_if<cmd::CancelFile>(&*c.action)) {
      return render::transfer_by_prefix(cancel->id, render::TransferAction::Cancel);
    }
  }
  return render::files();
}

Outcome bluetooth(const cmd::Bluetooth& c) {
  if (c.action) {
    if (const auto* receiver = std::get_if<cmd::Receiver>(&*c.action)) {
      return ask_done(Request::BluetoothReceiver{receiver->state == "on"},
                      "to let phones play here or not");
    }
    if (const auto* connect = std::get_if<cmd::Connect>(&*c.action)) {
      return render::bluetooth(render::BluetoothAction::Connect, connect->device);
    }
    if (const auto* disconnect = std::get_if<cmd::Disconnect>(&*c.action)) {
      return render::bluetooth(render::BluetoothAction::Disconnect, disconnect->device);
    }
  }
  return render::bluetooth(render::BluetoothAction::List, {});
}

Outcome layout(const cmd::Layout& c) {
  if (!c.action) return render::show_layout();
  const auto& shared = std::get<cmd::Shared>(*c.action);
  return render::mark_shared(shared.seat, shared.display);
}

}  // namespace

Outcome run(const Cli& cli, const kr_ddc::session::Platform& displays) {
  const Command& c = cli.command;
  if (std::holds_alternative<cmd::Status>(c)) return status_command();
  if (const auto* p = std::get_if<cmd::Pair>(&c)) return onekey::pair(p->join, p->to, p->cancel);
  if (const auto* m = std::get_if<cmd::Move>(&c)) return move(*m);
  if (std::holds_alternative<cmd::Home>(c)) {
    return ask_done(Request::Home{}, "to bring keyboard and mouse home");
  }
  if (std::holds_alternative<cmd::Panic>(c))
    return ask_done(Request::Panic{}, "to stop every route");
  if (const auto* edge = std::get_if<cmd::Edge>(&c)) {
    return ask_done(Request::EdgePause{edge->action == EdgeAction::Pause},
                    "to pause crossing at an edge");
  }
  if (const auto* game = std::get_if<cmd::Game>(&c)) {
    return ask_done(Request::Game{game->action == GameAction::On}, "to switch game mode");
  }
  if (const auto* b = std::get_if<cmd::Bluetooth>(&c)) return bluetooth(*b);
  if (const auto* h = std::get_if<cmd::Hotkey>(&c)) return hotkey::run(*h);
  if (const auto* l = std::get_if<cmd::Lock>(&c)) return lock(*l);
  if (const auto* p = std::get_if<cmd::Peers>(&c)) return peers(*p);
  if (const auto* f = std::get_if<cmd::Files>(&c)) return files(*f);
  if (const auto* l = std::get_if<cmd::Layout>(&c)) return layout(*l);
  if (std::holds_alternative<cmd::Report>(c)) return report::command();
  if (std::holds_alternative<cmd::Start>(c)) return autostart::start_command();
  if (const auto* a = std::get_if<cmd::Autostart>(&c)) return autostart::command(a->action);
  if (const auto* f = std::get_if<cmd::Firewall>(&c)) return firewall::command(*f);
  if (std::holds_alternative<cmd::Probe>(c)) return probe::probe_command(displays);
  if (std::holds_alternative<cmd::Caps>(c)) return probe::caps_command(displays);
  if (const auto* g = std::get_if<cmd::Give>(&c)) return probe::give_command(*g, displays);
  if (const auto* t = std::get_if<cmd::Take>(&c)) return probe::take_command(*t, displays);
  if (const auto* s = std::get_if<cmd::SetInput>(&c)) return probe::set_input_command(*s, displays);
  if (const auto* m = std::get_if<cmd::MeasurePull>(&c)) {
    return probe::measure_pull_command(*m, displays);
  }
  // Every other command is handled above: what is left is `config`.
  return probe::config_command(std::get<cmd::Config>(c), displays);
}

}  // namespace korvane
