#include "engine/peers/peer_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/edge/screen_layout.hpp"
#include "engine/log_target.hpp"
#include "engine/requests/done.hpp"
#include "engine/requests/seat_words.hpp"
#include "engine/seat_entry.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/settings/changes.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::peers {

namespace {

using kr_api::Response;
using kr_api::Said;
using requests::done;
using requests::roster_not_saved;

std::optional<std::string> alias_of(const kr_store::settings::Settings& s,
                                    const kr_core::id::SeatName& name) {
  auto it = s.aliases.seats.find(name);
  if (it == s.aliases.seats.end()) return std::nullopt;
  return it->second;
}

// The answer once a computer is forgotten for good.
Response forgot(const std::string& name) {
  kr_rt::log::info(kTarget,
                   fmt::format("forgot {}: it can no longer connect to this computer", name));
  return Response::Done{fmt::format(
      "forgot {}: it can no longer connect to this computer; pair again with `korvane pair` to "
      "undo this",
      name)};
}

// The answer when a computer is forgotten in memory but peers.toml still lists it: it comes
// back at the next start unless a later save succeeds.
Response forget_not_saved(const std::string& name, const kr_store::RosterNotSaved& unsaved) {
  const std::string why = unsaved.message();
  std::string sentence = fmt::format(
      "forgot {0} only until korvaned stops: the list of paired computers could not be saved "
      "({1}), so {0} is paired again, with its grants, when korvaned starts next. Make room in "
      "korvane's data folder or make it writable, then run `korvane peers forget {0}` again",
      name, why);
  return roster_not_saved(std::move(sentence), why);
}

}  // namespace

PeerList::PeerList(Seats& seats, SettingsStore& settings, kr_link::Link& link,
                   const LayoutView& layout, std::optional<kr_store::RosterSender> roster_tx)
    : seats_(seats),
      settings_(settings),
      link_(link),
      layout_(layout),
      roster_tx_(std::move(roster_tx)) {}

bool PeerList::answer(kr_api::RequestItem& item) {
  using R = kr_api::Request;
  const auto& value = item.request.value;
  if (std::holds_alternative<R::Peers>(value)) {
    (void)item.reply.send(Response::Peers{views()});
  } else if (const auto* f = std::get_if<R::PeerForget>(&value)) {
    forget(f->name, requests::answer_to(std::move(item.reply)));
  } else if (const auto* a = std::get_if<R::PeerAddress>(&value)) {
    (void)item.reply.send(address(*a));
  } else if (const auto* p = std::get_if<R::SeatPause>(&value)) {
    pause(*p, requests::answer_to(std::move(item.reply)));
  } else {
    return false;
  }
  return true;
}

void PeerList::fill_status(kr_api::Status& out) {
  out.peers = views();
}

std::optional<kr_store::RosterNotSaved> PeerList::change_roster(
    const std::function<void(kr_store::Roster&)>& change) {
  bool changed = false;
  {
    kr_store::SharedRoster& shared = seats_.roster();
    std::unique_lock lock(shared.lock);
    kr_store::Roster& roster = shared.roster;
    std::vector<kr_store::PeerRecord> before = roster.peers;
    std::uint32_t version = roster.version;
    change(roster);
    changed = roster.version != version || roster.peers != before;
  }
  if (!roster_tx_ || (!changed && !unsaved_.pending)) return std::nullopt;
  // The answer waits for the write: a change not on disk would come undone at the next start.
  kr_store::save_roster(*roster_tx_);
  auto flushed = kr_store::flush_roster(*roster_tx_);
  if (!flushed.ok()) {
    unsaved_.pending = true;
    return flushed.error();
  }
  unsaved_ = {};
  return std::nullopt;
}

std::vector<kr_api::PeerView> PeerList::views() const {
  const kr_store::settings::Settings& s = settings_.settings();
  // The display lists the other computers told, read before the roster's lock is taken here.
  const edge::LayoutSources sources = layout_.layout_sources();
  std::vector<kr_api::PeerView> out;
  kr_store::SharedRoster& shared = seats_.roster();
  std::shared_lock lock(shared.lock);
  for (const kr_store::PeerRecord& p : shared.roster.peers) {
    kr_api::PeerView v;
    v.name = std::string(p.name.view());
    v.alias = alias_of(s, p.name);
    v.fingerprint = p.id.fingerprint();
    v.platform = p.platform;
    const SeatEntry* seat = seats_.connected_entry(p.id);
    v.online = seat != nullptr;
    if (p.manual_addr) {
      v.address = *p.manual_addr;
    } else if (p.last_addr) {
      v.address = p.last_addr->to_text();
    }
    v.keyboard = p.grants.keyboard;
    v.pointer = p.grants.pointer;
    v.monitor = p.grants.monitor;
    v.clipboard = p.grants.clipboard;
    auto sound = s.audio.peers.find(p.name);
    v.volume = sound == s.audio.peers.end()
                   ? kr_core::PeerSound::kFullVolume
                   : std::min(sound->second.volume, kr_core::PeerSound::kFullVolume);
    v.muted = sound != s.audio.peers.end() && sound->second.muted;
    if (seat) v.version = seat->app_version;
    v.paused = std::find(s.keys.paused.begin(), s.keys.paused.end(), p.name) != s.keys.paused.end();
    // A laptop has a built-in display; unknown while its display list is.
    if (sources.peer_displays) {
      if (auto d = sources.peer_displays->find(p.id); d != sources.peer_displays->end()) {
        v.laptop = std::any_of(d->second.displays.begin(), d->second.displays.end(),
                               [](const kr_core::layout::Display& x) { return x.builtin; });
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::variant<Response, SettingsSave> PeerList::forget_turn(const std::string& text,
                                                           const Answer& answer) {
  auto name = requests::seat_name_arg(text);
  if (!name.ok()) return std::move(name).error();
  // Forgotten before while the list could not be saved: asking again saves it again.
  auto& forgotten = unsaved_.forgotten;
  const bool held = std::find(forgotten.begin(), forgotten.end(), text) != forgotten.end();
  std::optional<kr_store::PeerRecord> removed;
  auto unsaved =
      change_roster([&](kr_store::Roster& roster) { removed = roster.remove_by_name(text); });
  if (!removed) {
    if (!held) return requests::no_such_peer(text);
    if (unsaved) return forget_not_saved(text, *unsaved);
    return forgot(text);
  }
  link_.forget(removed->id);
  // The answer, once the portals are dealt with.
  auto forgotten_answer = [this, text, unsaved] {
    if (!unsaved) return forgot(text);
    unsaved_.forgotten.push_back(text);
    return forget_not_saved(text, *unsaved);
  };
  // Portals that lead to the forgotten computer go with it.
  const auto& portals = settings_.settings().layout.portals;
  std::vector<kr_store::settings::Portal> kept;
  for (const auto& portal : portals) {
    if (portal.a.seat.view() != text && portal.b.seat.view() != text) kept.push_back(portal);
  }
  const std::size_t gone = portals.size() - kept.size();
  if (gone == 0) return forgotten_answer();
  // Why the file still holds them; they go from memory either way.
  auto failure = std::make_shared<std::optional<std::string>>();
  kr_store::settings::LayoutChange change;
  change.portals = kept;
  SettingsSave save{
      "the portals",
      [change, failure](const auto& path) -> requests::Saved {
        auto saved = kr_store::settings::set_layout(path, change);
        if (!saved.ok()) *failure = saved.error().message();
        return kr_store::settings::Saved{};
      },
      [this, text, gone, kept, failure, answer, forgotten_answer](std::optional<words::NotSaved>) {
        if (*failure) {
          kr_rt::log::warn(
              kTarget,
              fmt::format("the portals to {}, which was forgotten, could not be taken out of "
                          "korvaned.toml ({}); they lead nowhere, and the next change of the "
                          "layout writes the list without them",
                          text, **failure));
        }
        kr_rt::log::info(kTarget,
                         fmt::format("{} portal(s) to {} were taken out with it", gone, text));
        settings_.settings_to_change().layout.portals = kept;
        answer(forgotten_answer());
      },
      std::nullopt};
  return save;
}

void PeerList::forget(const std::string& name, Answer answer) {
  settings_.save_settings(
      requests::arm_turn([this, name, answer] { return forget_turn(name, answer); }, answer));
}

Response PeerList::address(const kr_api::Request::PeerAddress& request) {
  auto name = requests::seat_name_arg(request.name);
  if (!name.ok()) return std::move(name).error();
  if (auto bad = requests::check_address(request.address)) {
    return Response::failed(*bad, Said::make("peer_bad_address").with("address", request.address));
  }
  std::optional<kr_core::id::SeatId> found;
  auto unsaved = change_roster([&](kr_store::Roster& roster) {
    for (kr_store::PeerRecord& p : roster.peers) {
      if (p.name.view() != request.name) continue;
      p.manual_addr = request.address;
      found = p.id;
      return;
    }
  });
  if (!found) return requests::no_such_peer(request.name);
  (void)link_.dial(*found);
  if (unsaved) {
    const std::string why = unsaved->message();
    std::string sentence = fmt::format(
        "korvane looks for {0} at {1} only until korvaned stops: the list of paired computers "
        "could not be saved ({2}). Make room in korvane's data folder or make it writable, then "
        "run `korvane peers address {0} {1}` again",
        request.name, request.address, why);
    return roster_not_saved(std::move(sentence), why);
  }
  kr_rt::log::info(kTarget, fmt::format("{} is looked for at {} first from now on", request.name,
                                        request.address));
  return Response::Done{
      fmt::format("korvane looks for {} at {} first from now on", request.name, request.address)};
}

void PeerList::pause(const kr_api::Request::SeatPause& request, Answer answer) {
  settings_.save_settings([this, request, answer]() -> std::optional<SettingsSave> {
    std::optional<kr_core::id::SeatName> name;
    {
      kr_store::SharedRoster& shared = seats_.roster();
      std::shared_lock lock(shared.lock);
      if (const auto* p = shared.roster.find_by_name(request.name)) name = p->name;
    }
    if (!name) {
      answer(Response::failed(fmt::format("no paired computer is called {}", request.name),
                              Said::make("peer_unknown").with("seat", request.name)));
      return std::nullopt;
    }
    std::vector<kr_core::id::SeatName> list = settings_.settings().keys.paused;
    std::erase(list, *name);
    if (request.paused) list.push_back(*name);
    return requests::save_then(
        fmt::format("the pause of {}", request.name),
        [list](const auto& path) { return kr_store::settings::set_seat_paused(path, list); },
        [this, request, list] {
          settings_.settings_to_change().keys.paused = list;
          return done(request.paused
                          ? fmt::format("{} is paused: the next-computer key and the screens' "
                                        "edges pass it by",
                                        request.name)
                          : fmt::format("{} takes part again", request.name));
        },
        answer);
  });
}

}  // namespace korvaned::engine::peers
