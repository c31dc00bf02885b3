#include "run.hpp"

#include <string>

#include "ask.hpp"
#include "hotkey.hpp"
#include "kr_core/id.hpp"

namespace korvane {
namespace {

using kr_api::Request;

Failure err_bad_seat_name(const kr_core::id::SeatNameError& refusal) {
  return Error{refusal.message() + ". `korvane peers` lists the names", {}};
}

Outcome move(const cmd::Move& c) {
  constexpr std::string_view kPurpose = "to move keyboard and mouse";
  if (c.to == "home") return ask_done(Request::Home{}, kPurpose);
  if (c.to == "next") return ask_done(Request::Move{"next", std::nullopt}, kPurpose);
  auto name = kr_core::id::SeatName::parse(c.to);
  if (!name.ok()) return err_bad_seat_name(name.error());
  return ask_done(Request::Move{name.value().str(), std::nullopt}, kPurpose);
}

Outcome bluetooth(const cmd::Bluetooth& c) {
  if (c.action) {
    if (const auto* receiver = std::get_if<cmd::Receiver>(&*c.action)) {
      return ask_done(Request::BluetoothReceiver{receiver->state == "on"},
                      "to let phones play here or not");
    }
  }
  return not_built("bluetooth");
}

}  // namespace

Outcome not_built(std::string_view name) {
  return Exit{Exit::Kind::Refused, "`korvane " + std::string(name) + "` is not built yet"};
}

Outcome run(const Cli& cli) {
  const Command& c = cli.command;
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
  return not_built(kCommandNames[c.index()]);
}

}  // namespace korvane
