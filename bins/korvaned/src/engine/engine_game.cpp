// Game mode for the whole desk: set here or told by another computer, the newest wins.

#include <fmt/format.h>

#include "engine/desk/desk_time.hpp"
#include "engine/engine.hpp"
#include "engine/features.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine {
namespace {

constexpr std::string_view kTarget = "korvaned::engine";

}  // namespace

std::optional<words::NotSaved> Engine::set_game_mode(std::uint64_t at, bool on) {
  if (parts_.settings_path) {
    auto saved = kr_store::settings::set_game_mode(*parts_.settings_path, on, at);
    if (!saved.ok()) return words::settings_not_saved("game mode", saved.error());
  }
  apply_game_mode(at, on);
  return std::nullopt;
}

void Engine::apply_game_mode(std::uint64_t at, bool on) {
  const bool was = parts_.settings.game.mode;
  parts_.settings.game.mode = on;
  parts_.settings.game.mode_at = at;
  // A sound heard from another computer plays from a buffer sized for the old mode: it ends,
  // and the next step asks for it again with the new one. A sound sent from here goes on.
  if (on != was) {
    if (const auto& route = sound_.route(); route && route->role == sound::SoundRole::Listener) {
      sound_.stop_sound(true, "game mode changed");
    }
  }
}

void Engine::tell_game(const SeatId& to, std::uint64_t at, bool on) {
  auto sent = parts_.link->send(to, kr_core::msg::Game{on, at});
  if (!sent.ok()) {
    kr_rt::log::debug(kTarget, fmt::format("game mode could not be told to {}: {}", seat_name(to),
                                           sent.error().message()));
  }
}

void Engine::tell_game_all(std::uint64_t at, bool on, const std::optional<SeatId>& except) {
  for (const SeatId& id : seats_with(features::kGame, except)) tell_game(id, at, on);
}

void Engine::on_game_message(const SeatId& sender, const kr_core::msg::Game& told) {
  // Only a paired computer has a say in this computer's game mode.
  if (!is_paired(sender)) return;
  const std::string name = seat_name(sender);
  const std::uint64_t wall = wall_ms();
  const std::uint64_t now = now_ms();
  if (auto ahead = desk::seconds_too_far_ahead(told.at, wall)) {
    told_.line("game ahead " + name, kr_rt::log::Level::warn,
               fmt::format("{} said game mode with a time {} s ahead of this computer's clock; "
                           "ignored",
                           name, *ahead),
               now, kTarget);
    return;
  }
  const bool mode = parts_.settings.game.mode;
  const std::uint64_t local_at = desk::counted_time(parts_.settings.game.mode_at, wall);
  switch (desk::game_order(told.on, told.at, mode, local_at)) {
    case desk::Order::Same:
      return;
    case desk::Order::LocalNewer:
      return tell_game(sender, local_at, mode);
    case desk::Order::ReceivedNewer:
      break;
  }
  if (told.on != mode) {
    told_.line("game " + name, kr_rt::log::Level::info,
               fmt::format("{} turned game mode {} for the desk", name, told.on ? "on" : "off"),
               now, kTarget);
  }
  apply_game_mode(told.at, told.on);
  told_.changed(desk::kToldGame, now);
  tell_game_all(told.at, told.on, sender);
}

}  // namespace korvaned::engine
