// The desk's aliases: which are in force, and the aliases other computers tell.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "engine/desk/desk_time.hpp"
#include "engine/engine.hpp"
#include "engine/features.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {
namespace {

constexpr std::string_view kTarget = "korvaned::engine";

std::string aliases_text(const desk::AliasMap& aliases) {
  if (aliases.empty()) return "by their own names";
  std::string out;
  for (const auto& [seat, alias] : aliases) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} = {:?}", seat.view(), alias);
  }
  return out;
}

}  // namespace

std::vector<std::string> Engine::names_in_use(
    const std::vector<kr_store::PeerRecord>& peers) const {
  std::vector<std::string> names{parts_.own_name};
  for (const auto& p : peers) names.push_back(p.name.str());
  for (auto& row : merge_seat_table(peers)) names.push_back(std::move(row.name));
  return names;
}

kr_store::settings::Aliases Engine::seat_columns(
    const std::vector<kr_store::PeerRecord>& peers) const {
  kr_store::settings::Aliases in_force = parts_.settings.aliases;
  (void)desk::seat_range_iter(in_force.seats, names_in_use(peers));
  return in_force;
}

std::vector<desk::UnpairedRow> Engine::seat_rows() const {
  std::vector<desk::UnpairedRow> rows;
  kr_store::settings::Aliases in_force;
  {
    std::shared_lock lock(parts_.roster->lock);
    rows = merge_seat_table(parts_.roster->roster.peers);
    in_force = seat_columns(parts_.roster->roster.peers);
  }
  for (auto& row : rows) {
    auto name = kr_core::id::SeatName::parse(row.name);
    if (!name.ok()) continue;
    if (auto it = in_force.seats.find(name.value()); it != in_force.seats.end()) {
      row.alias = it->second;
    }
  }
  return rows;
}

void Engine::tell_aliases(const SeatId& to, const kr_store::settings::Aliases& aliases) {
  auto sent = parts_.link->send(to, kr_core::msg::Aliases{aliases.at, aliases.seats});
  if (!sent.ok()) {
    kr_rt::log::debug(kTarget, fmt::format("the aliases could not be told to {}: {}", seat_name(to),
                                           sent.error().message()));
  }
}

void Engine::tell_aliases_all(const kr_store::settings::Aliases& aliases,
                              const std::optional<SeatId>& except) {
  for (const SeatId& id : seats_with(features::kAliases, except)) tell_aliases(id, aliases);
}

void Engine::on_aliases_message(const SeatId& sender, const kr_core::msg::Aliases& told) {
  if (!is_paired(sender)) return;
  const std::string name = seat_name(sender);
  const std::uint64_t wall = wall_ms();
  const std::uint64_t now = now_ms();
  if (auto ahead = desk::seconds_too_far_ahead(told.at, wall)) {
    told_.line("aliases ahead " + name, kr_rt::log::Level::warn,
               fmt::format("{} told aliases with a time {} s ahead of this computer's clock; "
                           "ignored",
                           name, *ahead),
               now, kTarget);
    return;
  }
  kr_store::settings::Aliases received{told.at, told.seats};
  std::vector<std::string> in_use;
  {
    std::shared_lock lock(parts_.roster->lock);
    in_use = names_in_use(parts_.roster->roster.peers);
  }
  const auto dropped = desk::seat_range_iter(received.seats, in_use);
  if (!dropped.empty()) {
    std::string seats;
    for (const auto& seat : dropped) {
      if (!seats.empty()) seats += ", ";
      seats += seat.str();
    }
    told_.line("aliases clash " + name, kr_rt::log::Level::warn,
               fmt::format("{} told aliases that pass one computer off as another; dropped those "
                           "of {}",
                           name, seats),
               now, kTarget);
  }

  kr_store::settings::Aliases local = parts_.settings.aliases;
  local.at = desk::counted_time(local.at, wall);
  switch (desk::aliases_order(received.seats, received.at, local.seats, local.at)) {
    case desk::Order::Same:
      return;
    case desk::Order::LocalNewer:
      return tell_aliases(sender, local);
    case desk::Order::ReceivedNewer:
      break;
  }
  told_.line("aliases " + name, kr_rt::log::Level::info,
             fmt::format("{} says the desk's computers are called: {}", name,
                         aliases_text(received.seats)),
             now, kTarget);
  parts_.settings.aliases = received;
  told_.changed(desk::kToldAliases, now);
  tell_aliases_all(received, sender);
}

void Engine::tell_desk_choices(const SeatId& peer, const SeatEntry& entry) {
  const std::uint64_t wall = wall_ms();
  if (entry.has(features::kAliases)) {
    kr_store::settings::Aliases aliases = parts_.settings.aliases;
    aliases.at = desk::counted_time(aliases.at, wall);
    tell_aliases(peer, aliases);
  }
  if (entry.has(features::kGame)) {
    const auto& game = parts_.settings.game;
    tell_game(peer, desk::counted_time(game.mode_at, wall), game.mode);
  }
  if (entry.has(features::kListen) && sound_granted(peer)) {
    const kr_core::ListenState listen = local_listen();
    tell_listen(peer, listen.choice, listen.at);
  }
}

}  // namespace korvaned::engine
