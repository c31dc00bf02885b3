// The desk-wide choices: game mode, the aliases and where the desk listens, asked for here or
// told by other computers, the newest winning.

#include "engine/desk/desk_choices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "engine/desk/alias_clashes.hpp"
#include "engine/desk/desk_time.hpp"
#include "engine/features.hpp"
#include "engine/log_target.hpp"
#include "engine/requests/done.hpp"
#include "engine/requests/seat_words.hpp"
#include "engine/seat_entry.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_core/alias.hpp"
#include "kr_core/msg/text.hpp"
#include "kr_core/proto/utf8.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/changes.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::desk {

namespace {

using kr_api::Response;
using kr_api::Said;
using kr_core::ListenChoice;
using kr_core::id::SeatId;
namespace msg = kr_core::msg;

// A request answered at once, with nothing to save.
std::optional<SettingsSave> answered(const requests::Answer& answer, Response response) {
  answer(std::move(response));
  return std::nullopt;
}

// Game mode and the aliases log under the engine's target, where the desk listens under its own.
constexpr std::string_view kListenTarget = "korvaned::engine::listen";

// The most aliases a desk keeps.
constexpr std::size_t kMaxAliases = 32;

std::string_view game_sentence(bool on, bool adaptive) {
  if (on) {
    return "game mode is on: the pointer goes to the other computer up to 1000 times a second, "
           "and its sound plays from a buffer of 20 ms, which grows back to 40 while the "
           "network's timing is uneven";
  }
  if (adaptive) {
    return "game mode is off: the pointer goes up to 1000 times a second while the link is "
           "steady and neither computer is on battery, 250 otherwise, and sound plays from a "
           "buffer of 40 ms that comes down to 20 while the link stays steady and grows up to 80 "
           "while it is uneven";
  }
  return "game mode is off: the pointer goes up to 250 times a second, and sound plays from a "
         "buffer of 40 ms, which grows up to 80 while the network's timing is uneven";
}

bool shows_nothing_somewhere(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (kr_core::msg::is_control_or_format(kr_core::proto::next_code_point(text, i))) return true;
  }
  return false;
}

Response taken(std::string_view seat, std::string_view alias, const kr_core::AliasClash& clash) {
  const std::string_view code = clash.kind() == kr_core::AliasClash::Kind::TakenName
                                    ? "alias_taken_name"
                                    : "alias_taken_alias";
  return Response::failed(fmt::format("{} cannot be called {}: {}; an alias cannot pass one "
                                      "computer off as another",
                                      seat, alias, clash.message()),
                          Said::make(code)
                              .with("seat", std::string(seat))
                              .with("alias", std::string(alias))
                              .with("other", clash.seat()));
}

std::string aliases_text(const AliasMap& aliases) {
  if (aliases.empty()) return "by their own names";
  std::string out;
  for (const auto& [seat, alias] : aliases) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} = {:?}", seat.view(), alias);
  }
  return out;
}

std::string told_where(const std::optional<ListenChoice>& choice) {
  if (!choice) return "where nobody chose";
  switch (choice->kind()) {
    case ListenChoice::Kind::Own:
      return "on each computer's own";
    case ListenChoice::Kind::Bluetooth:
      return "through the Bluetooth headset that moves";
    case ListenChoice::Kind::Seat:
      break;
  }
  return fmt::format("on {}", choice->seat_name()->view());
}

}  // namespace

std::uint64_t listen_time(std::uint64_t now, std::uint64_t stored) {
  if (stored <= now || stored - now <= kDayAheadMs) {
    const std::uint64_t next =
        stored == std::numeric_limits<std::uint64_t>::max() ? stored : stored + 1;
    return std::max(now, next);
  }
  return std::max<std::uint64_t>(now, 1);
}

DeskChoices::DeskChoices(Identity& who, Seats& seats, SettingsStore& settings, LinkSender& link,
                         const DeskNames& desk_names, std::shared_ptr<const kr_rt::WallClock> wall)
    : who_(who),
      seats_(seats),
      settings_(settings),
      link_(link),
      desk_names_(desk_names),
      wall_(std::move(wall)) {}

bool DeskChoices::on_peer_message(const SeatId& sender, const msg::ControlMessage& message) {
  if (const auto* m = message.as<msg::Aliases>()) {
    on_aliases(sender, *m);
    return true;
  }
  if (const auto* m = message.as<msg::Game>()) {
    on_game(sender, *m);
    return true;
  }
  if (const auto* m = message.as<msg::Listen>()) {
    on_listen(sender, *m);
    return true;
  }
  return false;
}

void DeskChoices::step(std::uint64_t now) {
  save_told(now, false);
}

std::optional<std::uint64_t> DeskChoices::deadline() const {
  return told_.deadline();
}

void DeskChoices::save_all(std::uint64_t now) {
  save_told(now, true);
}

bool DeskChoices::answer(kr_api::RequestItem& item) {
  using R = kr_api::Request;
  const auto& value = item.request.value;
  if (const auto* l = std::get_if<R::Listen>(&value)) {
    listen(*l, requests::answer_to(std::move(item.reply)));
  } else if (const auto* g = std::get_if<R::Game>(&value)) {
    game(g->on, requests::answer_to(std::move(item.reply)));
  } else if (const auto* a = std::get_if<R::Alias>(&value)) {
    settings_.save_settings(
        [this, request = *a, reply = requests::answer_to(std::move(item.reply))] {
          return alias(request, reply);
        });
  } else {
    return false;
  }
  return true;
}

void DeskChoices::fill_status(kr_api::Status& out) {
  // Latency: game mode and which connected computers share the desk's game mode, by name.
  const auto& s = settings_.settings();
  out.latency.game = s.game.mode;
  out.latency.adaptive = s.game.adaptive;
  for (const SeatId& id : seats_.connected_seats()) {
    const SeatEntry* seat = seats_.connected_entry(id);
    (seat && seat->has(features::kGame) ? out.latency.game_desk : out.latency.game_older)
        .push_back(who_.seat_name(id));
  }
  std::sort(out.latency.game_desk.begin(), out.latency.game_desk.end());
  std::sort(out.latency.game_older.begin(), out.latency.game_older.end());
}

// --- the requests ----------------------------------------------------------------------------

void DeskChoices::game(bool on, const requests::Answer& answer) {
  settings_.save_settings([this, on, answer] {
    const std::uint64_t at = change_stamp(settings_.settings().game.mode_at, wall_ms());
    SettingsSave save = requests::save_then(
        "game mode",
        [on, at](const auto& path) { return kr_store::settings::set_game_mode(path, on, at); },
        [this, on, at] {
          apply_game_mode(at, on);
          tell_game_all(at, on, std::nullopt);
          return requests::done(std::string(game_sentence(on, settings_.settings().game.adaptive)));
        },
        answer);
    save.log_target.reset();
    return save;
  });
}

std::optional<SettingsSave> DeskChoices::alias(const kr_api::Request::Alias& request,
                                               const requests::Answer& answer) {
  auto seat = requests::seat_name_arg(request.seat);
  if (!seat.ok()) return answered(answer, std::move(seat).error());
  const kr_core::id::SeatName& name = seat.value();
  std::vector<std::string> in_use;
  {
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    if (name.str() != who_.own_name() && !roster.roster.find_by_name(name.str())) {
      return answered(answer, requests::no_such_peer(name.str()));
    }
    in_use = desk_names_.names_in_use(roster.roster.peers);
  }

  std::optional<std::string> alias;
  if (request.alias) {
    auto parsed = kr_core::Alias::parse(std::string_view(*request.alias));
    if (!parsed.ok()) {
      if (parsed.error() == kr_core::AliasError::TooLong) {
        return answered(
            answer, Response::failed(kr_core::message(parsed.error()),
                                     Said::make("alias_too_long")
                                         .with("max", std::to_string(kr_core::Alias::kMaxBytes))));
      }
      return answered(
          answer, Response::failed(kr_core::message(parsed.error()), Said::make("alias_control")));
    }
    if (parsed.value()) alias = parsed.value()->str();
  }
  // Naming a computer by its own name takes its alias away.
  if (alias && *alias == name.str()) alias.reset();
  if (alias && shows_nothing_somewhere(*alias)) {
    return answered(answer, Response::failed("an alias cannot hold characters that show as nothing",
                                             Said::make("alias_invisible")));
  }

  const kr_store::settings::Aliases& stored = settings_.settings().aliases;
  if (alias) {
    for (const std::string& other : in_use) {
      if (!same_name(other, name.str()) && same_name(other, *alias)) {
        return answered(answer, taken(name.str(), *alias, kr_core::AliasClash::taken_name(other)));
      }
    }
    for (const auto& [other, its_alias] : stored.seats) {
      if (!same_name(other.str(), name.str()) && same_name(its_alias, *alias)) {
        return answered(answer,
                        taken(name.str(), *alias, kr_core::AliasClash::taken_alias(other.str())));
      }
    }
  }

  kr_store::settings::Aliases next = stored;
  if (alias) {
    next.seats[name] = *alias;
  } else {
    next.seats.erase(name);
  }
  if (next.seats == stored.seats) {
    return answered(answer, requests::done(fmt::format("{} is called that already", name.str())));
  }
  if (next.seats.size() > kMaxAliases) {
    return answered(
        answer,
        Response::failed(fmt::format("a desk keeps at most {} aliases", kMaxAliases),
                         Said::make("alias_too_many").with("max", std::to_string(kMaxAliases))));
  }
  next.at = change_stamp(stored.at, wall_ms());
  SettingsSave save = requests::save_then(
      "the aliases",
      [next](const auto& path) { return kr_store::settings::set_aliases(path, next); },
      [this, next, name = name.str(), alias] {
        settings_.settings_to_change().aliases = next;
        tell_aliases_all(next, std::nullopt);
        return requests::done(
            alias ? fmt::format("{} is called {} on every computer of the desk", name, *alias)
                  : fmt::format("{} is called by its own name again", name));
      },
      answer);
  save.log_target.reset();
  return save;
}

void DeskChoices::listen(const kr_api::Request::Listen& request, const requests::Answer& answer) {
  if (request.bluetooth) return set_listen(ListenChoice::bluetooth(), answer);
  if (!request.seat) return set_listen(ListenChoice::own(), answer);
  // This computer's name or a paired one's.
  auto name = requests::seat_name_arg(*request.seat);
  if (!name.ok()) return answer(std::move(name).error());
  if (name.value().view() != who_.own_name() && !seats_.seat_named(name.value().view())) {
    return answer(requests::no_such_peer(*request.seat));
  }
  set_listen(ListenChoice::seat(std::move(name).value()), answer);
}

void DeskChoices::set_listen(const std::optional<ListenChoice>& choice,
                             const requests::Answer& answer) {
  settings_.save_settings([this, choice, answer] {
    const std::uint64_t at = listen_time(wall_ms(), settings_.settings().audio.listen_at);
    SettingsSave save = requests::save_then(
        "where the desk listens",
        [choice, at](const auto& path) { return kr_store::settings::set_listen(path, choice, at); },
        [this, choice, at] {
          apply_listen(choice, at);
          tell_listen_all(choice, at, std::nullopt);
          std::string sentence = sound_follow_->listen_sentence();
          kr_rt::log::info(kTarget, sentence);
          return Response{Response::Done{std::move(sentence)}};
        },
        answer);
    save.log_target = kListenTarget;
    return save;
  });
}

// --- game mode -------------------------------------------------------------------------------

void DeskChoices::apply_game_mode(std::uint64_t at, bool on) {
  auto& game = settings_.settings_to_change().game;
  const bool was = game.mode;
  game.mode = on;
  game.mode_at = at;
  if (on != was) sound_follow_->game_mode_changed();
}

void DeskChoices::tell_game(const SeatId& to, std::uint64_t at, bool on) {
  auto sent = link_.send(to, msg::Game{on, at});
  if (!sent.ok()) {
    kr_rt::log::debug(kTarget, fmt::format("game mode could not be told to {}: {}",
                                           who_.seat_name(to), sent.error().message()));
  }
}

void DeskChoices::tell_game_all(std::uint64_t at, bool on, const std::optional<SeatId>& except) {
  for (const SeatId& id : seats_.seats_with(features::kGame, except)) tell_game(id, at, on);
}

void DeskChoices::on_game(const SeatId& sender, const msg::Game& told) {
  // Only a paired computer has a say in this computer's game mode.
  if (!seats_.is_paired(sender)) return;
  const std::string name = who_.seat_name(sender);
  const std::uint64_t wall = wall_ms();
  const std::uint64_t now = who_.now();
  if (auto ahead = seconds_too_far_ahead(told.at, wall)) {
    told_.line("game ahead " + name, kr_rt::log::Level::warn,
               fmt::format("{} said game mode with a time {} s ahead of this computer's clock; "
                           "ignored",
                           name, *ahead),
               now, kTarget);
    return;
  }
  const bool mode = settings_.settings().game.mode;
  const std::uint64_t local_at = counted_time(settings_.settings().game.mode_at, wall);
  switch (game_order(told.on, told.at, mode, local_at)) {
    case Order::Same:
      return;
    case Order::LocalNewer:
      return tell_game(sender, local_at, mode);
    case Order::ReceivedNewer:
      break;
  }
  if (told.on != mode) {
    told_.line("game " + name, kr_rt::log::Level::info,
               fmt::format("{} turned game mode {} for the desk", name, told.on ? "on" : "off"),
               now, kTarget);
  }
  apply_game_mode(told.at, told.on);
  told_.changed(kToldGame, now);
  tell_game_all(told.at, told.on, sender);
}

// --- the aliases -----------------------------------------------------------------------------

void DeskChoices::tell_aliases(const SeatId& to, const kr_store::settings::Aliases& aliases) {
  auto sent = link_.send(to, msg::Aliases{aliases.at, aliases.seats});
  if (!sent.ok()) {
    kr_rt::log::debug(kTarget, fmt::format("the aliases could not be told to {}: {}",
                                           who_.seat_name(to), sent.error().message()));
  }
}

void DeskChoices::tell_aliases_all(const kr_store::settings::Aliases& aliases,
                                   const std::optional<SeatId>& except) {
  for (const SeatId& id : seats_.seats_with(features::kAliases, except)) tell_aliases(id, aliases);
}

void DeskChoices::on_aliases(const SeatId& sender, const msg::Aliases& told) {
  if (!seats_.is_paired(sender)) return;
  const std::string name = who_.seat_name(sender);
  const std::uint64_t wall = wall_ms();
  const std::uint64_t now = who_.now();
  if (auto ahead = seconds_too_far_ahead(told.at, wall)) {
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
    kr_store::SharedRoster& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    in_use = desk_names_.names_in_use(roster.roster.peers);
  }
  const auto dropped = seat_range_iter(received.seats, in_use);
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

  kr_store::settings::Aliases local = settings_.settings().aliases;
  local.at = counted_time(local.at, wall);
  switch (aliases_order(received.seats, received.at, local.seats, local.at)) {
    case Order::Same:
      return;
    case Order::LocalNewer:
      return tell_aliases(sender, local);
    case Order::ReceivedNewer:
      break;
  }
  told_.line("aliases " + name, kr_rt::log::Level::info,
             fmt::format("{} says the desk's computers are called: {}", name,
                         aliases_text(received.seats)),
             now, kTarget);
  settings_.settings_to_change().aliases = received;
  told_.changed(kToldAliases, now);
  tell_aliases_all(received, sender);
}

// --- where the desk listens ------------------------------------------------------------------

void DeskChoices::apply_listen(const std::optional<ListenChoice>& choice, std::uint64_t at) {
  auto& audio = settings_.settings_to_change().audio;
  audio.listen = choice;
  audio.listen_at = at;
  if (!choice) {
    audio.follow = true;
    audio.seat.reset();
  }
  sound_follow_->listen_changed();
}

void DeskChoices::tell_listen(const SeatId& to, const std::optional<ListenChoice>& choice,
                              std::uint64_t at) {
  auto sent = link_.send(to, msg::Listen{choice, at});
  if (!sent.ok()) {
    kr_rt::log::debug(kListenTarget,
                      fmt::format("where the desk listens could not be told to {}: {}",
                                  who_.seat_name(to), sent.error().message()));
  }
}

std::vector<SeatId> DeskChoices::listen_recipients(const std::optional<SeatId>& except) const {
  std::vector<SeatId> out = seats_.seats_with(features::kListen, except);
  std::erase_if(out, [&](const SeatId& id) { return !seats_.sound_granted(id); });
  return out;
}

void DeskChoices::tell_listen_all(const std::optional<ListenChoice>& choice, std::uint64_t at,
                                  const std::optional<SeatId>& except) {
  for (const SeatId& id : listen_recipients(except)) tell_listen(id, choice, at);
}

kr_core::ListenState DeskChoices::local_listen() const {
  const auto& audio = settings_.settings().audio;
  return kr_core::ListenState{audio.listen_choice(), counted_time(audio.listen_at, wall_ms())};
}

void DeskChoices::on_listen(const SeatId& sender, const msg::Listen& told) {
  const std::string name = who_.seat_name(sender);
  const std::uint64_t now = who_.now();
  if (!seats_.sound_granted(sender)) {
    told_.line("listen not granted " + name, kr_rt::log::Level::info,
               fmt::format("{} said where the desk listens, and is not granted this computer's "
                           "sound; ignored",
                           name),
               now, kListenTarget);
    return;
  }
  if (auto ahead = seconds_too_far_ahead(told.at, wall_ms())) {
    told_.line("listen ahead " + name, kr_rt::log::Level::warn,
               fmt::format("{} said where the desk listens with a time {} s ahead of this "
                           "computer's clock; ignored",
                           name, *ahead),
               now, kListenTarget);
    return;
  }
  const kr_core::ListenState received{told.choice, told.at};
  const kr_core::ListenState local = local_listen();
  if (received.is_newer(local)) {
    told_.line("listen " + name, kr_rt::log::Level::info,
               fmt::format("{} says the desk listens {}", name, told_where(told.choice)), now,
               kListenTarget);
    apply_listen(told.choice, told.at);
    told_.changed(kToldListen, now);
    tell_listen_all(told.choice, told.at, sender);
  } else if (local.is_newer(received)) {
    tell_listen(sender, local.choice, local.at);
  }
}

// --- what a computer that comes up is told, and the writes ----------------------------------

void DeskChoices::peer_up(const SeatId& peer, const SeatEntry& entry) {
  const std::uint64_t wall = wall_ms();
  if (entry.has(features::kAliases)) {
    kr_store::settings::Aliases aliases = settings_.settings().aliases;
    aliases.at = counted_time(aliases.at, wall);
    tell_aliases(peer, aliases);
  }
  if (entry.has(features::kGame)) {
    const auto& game = settings_.settings().game;
    tell_game(peer, counted_time(game.mode_at, wall), game.mode);
  }
  if (entry.has(features::kListen) && seats_.sound_granted(peer)) {
    const kr_core::ListenState listen = local_listen();
    tell_listen(peer, listen.choice, listen.at);
  }
}

void DeskChoices::save_told(std::uint64_t now, bool all) {
  const std::uint8_t due = told_.take_due(now, all);
  if (due != 0) {
    // Written as the settings stand when the write's turn comes; a failure is logged there.
    settings_.save_settings([this, due] {
      return SettingsSave{"",
                          [due, settings = settings_.settings()](const auto& path) {
                            write_told(due, settings, path);
                            return SettingsSaved{kr_store::settings::Saved{}};
                          },
                          [](std::optional<words::NotSaved>) {}, std::nullopt};
    });
  }
  told_.end_gaps(now, all);
}

}  // namespace korvaned::engine::desk
