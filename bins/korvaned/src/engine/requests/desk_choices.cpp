// The desk-wide choices asked for here: game mode and the aliases. Each change is saved first,
// stamped so that the newest wins on every computer, and told to the others.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "engine/desk/alias_clashes.hpp"
#include "engine/desk/desk_time.hpp"
#include "engine/engine.hpp"
#include "engine/requests/arms.hpp"
#include "engine/requests/done.hpp"
#include "engine/requests/seat_words.hpp"
#include "kr_core/alias.hpp"
#include "kr_core/msg/text.hpp"
#include "kr_core/proto/utf8.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::Response;
using kr_api::Said;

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

}  // namespace

Response Arms::game(Engine& e, bool on) {
  const std::uint64_t at = desk::change_stamp(e.parts_.settings.game.mode_at, e.wall_ms());
  if (auto failed = e.set_game_mode(at, on)) {
    return Response::failed(std::move(failed->sentence), std::move(failed->said));
  }
  e.tell_game_all(at, on, std::nullopt);
  return done(std::string(game_sentence(on, e.parts_.settings.game.adaptive)));
}

Response Arms::alias(Engine& e, const kr_api::Request::Alias& request) {
  auto seat = seat_name_arg(request.seat);
  if (!seat.ok()) return std::move(seat).error();
  const kr_core::id::SeatName& name = seat.value();
  std::vector<std::string> in_use;
  {
    std::shared_lock lock(e.parts_.roster->lock);
    const auto& peers = e.parts_.roster->roster.peers;
    if (name.str() != e.parts_.own_name && !e.parts_.roster->roster.find_by_name(name.str())) {
      return no_such_peer(name.str());
    }
    in_use = e.names_in_use(peers);
  }

  std::optional<std::string> alias;
  if (request.alias) {
    auto parsed = kr_core::Alias::parse(std::string_view(*request.alias));
    if (!parsed.ok()) {
      if (parsed.error() == kr_core::AliasError::TooLong) {
        return Response::failed(
            kr_core::message(parsed.error()),
            Said::make("alias_too_long").with("max", std::to_string(kr_core::Alias::kMaxBytes)));
      }
      return Response::failed(kr_core::message(parsed.error()), Said::make("alias_control"));
    }
    if (parsed.value()) alias = parsed.value()->str();
  }
  // Naming a computer by its own name takes its alias away.
  if (alias && *alias == name.str()) alias.reset();
  if (alias && shows_nothing_somewhere(*alias)) {
    return Response::failed("an alias cannot hold characters that show as nothing",
                            Said::make("alias_invisible"));
  }

  const kr_store::settings::Aliases& stored = e.parts_.settings.aliases;
  if (alias) {
    for (const std::string& other : in_use) {
      if (!desk::same_name(other, name.str()) && desk::same_name(other, *alias)) {
        return taken(name.str(), *alias, kr_core::AliasClash::taken_name(other));
      }
    }
    for (const auto& [other, its_alias] : stored.seats) {
      if (!desk::same_name(other.str(), name.str()) && desk::same_name(its_alias, *alias)) {
        return taken(name.str(), *alias, kr_core::AliasClash::taken_alias(other.str()));
      }
    }
  }

  kr_store::settings::Aliases next = stored;
  if (alias) {
    next.seats[name] = *alias;
  } else {
    next.seats.erase(name);
  }
  if (next.seats == stored.seats) return done(fmt::format("{} is called that already", name.str()));
  if (next.seats.size() > kMaxAliases) {
    return Response::failed(fmt::format("a desk keeps at most {} aliases", kMaxAliases),
                            Said::make("alias_too_many").with("max", std::to_string(kMaxAliases)));
  }
  next.at = desk::change_stamp(stored.at, e.wall_ms());
  if (e.parts_.settings_path) {
    auto saved = kr_store::settings::set_aliases(*e.parts_.settings_path, next);
    if (!saved.ok()) {
      words::NotSaved failed = words::settings_not_saved("the aliases", saved.error());
      return Response::failed(std::move(failed.sentence), std::move(failed.said));
    }
  }
  e.parts_.settings.aliases = next;
  e.tell_aliases_all(next, std::nullopt);
  return done(alias
                  ? fmt::format("{} is called {} on every computer of the desk", name.str(), *alias)
                  : fmt::format("{} is called by its own name again", name.str()));
}

}  // namespace korvaned::engine::requests
