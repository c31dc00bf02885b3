// The requests that change how the computers' screens sit side by side: a new layout, the
// pause of crossing at edges, and the shared monitor marked by hand.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "engine/edge/screen_layout.hpp"
#include "engine/engine.hpp"
#include "engine/log_target.hpp"
#include "engine/requests/arms.hpp"
#include "engine/words.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/settings/changes.hpp"

namespace korvaned::engine::requests {

namespace {

using kr_api::Response;
using kr_api::Said;
using kr_core::id::SeatName;
namespace settings = kr_store::settings;

// How far either way a computer's screens may stand from the desk's origin, in tenths of a mm.
constexpr std::int32_t kFarthest = 1'000'000;
constexpr std::uint32_t kPushMin = 10;
constexpr std::uint32_t kPushMax = 2000;
constexpr std::uint32_t kCornerMax = 500;
constexpr std::size_t kMaxPortals = 16;

// The seat a layout request names: a seat name of this computer or a paired one.
kr_core::Result<SeatName, Response> known_seat(const Engine& e, const std::string& text,
                                               bool (*paired)(const Engine&, std::string_view)) {
  auto name = SeatName::parse(text);
  if (!name.ok()) {
    return kr_core::Err{Response::failed(fmt::format("{} is not a computer's name", text),
                                         Said::make("peer_unknown").with("seat", text))};
  }
  if (!paired(e, text)) {
    return kr_core::Err{Response::failed(fmt::format("{} is not paired with this computer", text),
                                         Said::make("peer_unknown").with("seat", text))};
  }
  return std::move(name).value();
}

settings::PortalEnd stored_end(const kr_api::PortalEnd& end, const SeatName& seat) {
  return settings::PortalEnd{seat, end.display, end.side, end.model,
                             settings::Span{end.span[0], end.span[1]}};
}

bool overlaps(const settings::PortalEnd& a, const settings::PortalEnd& b) {
  return a.seat == b.seat && a.display == b.display && a.side == b.side &&
         b.span.start < a.span.end && a.span.start < b.span.end;
}

}  // namespace

bool Arms::own_or_paired(const Engine& e, std::string_view name) {
  if (name == e.parts_.own_name) return true;
  std::shared_lock lock(e.parts_.roster->lock);
  return e.parts_.roster->roster.find_by_name(name) != nullptr;
}

void Arms::edge_pause(Engine& e, bool paused, Answer answer) {
  e.save_settings([&e, paused, answer] {
    SettingsSave save = save_then(
        "the pause",
        [paused](const auto& path) { return settings::set_layout_pause(path, paused); },
        [&e, paused] {
          e.parts_.settings.layout.pause = paused;
          e.layout_moved();
          std::string sentence = paused
                                     ? "crossing at a screen's edge is paused until it is turned "
                                       "back on"
                                     : "the pointer crosses at a screen's edge again";
          kr_rt::log::info(kTarget, sentence);
          return Response{Response::Done{std::move(sentence)}};
        },
        answer);
    save.log_target.reset();
    return save;
  });
}

void Arms::apply_layout(Engine& e, const kr_api::LayoutSet& set, Answer answer) {
  e.save_settings(arm_turn([&e, set, answer] { return layout_turn(e, set, answer); }, answer));
}

ArmTurn Arms::layout_turn(Engine& e, const kr_api::LayoutSet& set, const Answer& answer) {
  settings::LayoutChange change;
  for (const auto& [text, value] : set.seats) {
    auto seat = known_seat(e, text, &Arms::own_or_paired);
    if (!seat.ok()) return std::move(seat).error();
    if (value) {
      const auto [x, y] = *value;
      if (x < -kFarthest || x > kFarthest || y < -kFarthest || y > kFarthest) {
        return Response::failed(fmt::format("{} is placed too far away on the desk", text),
                                Said::make("layout_too_far").with("seat", text));
      }
      change.seats[seat.value()] = settings::DeskPoint{x, y};
    } else {
      change.seats[seat.value()] = std::nullopt;
    }
  }
  if (set.push_px && (*set.push_px < kPushMin || *set.push_px > kPushMax)) {
    return Response::failed(
        fmt::format("the push past an edge must be from {} to {} pixels", kPushMin, kPushMax),
        Said::make("layout_push_range"));
  }
  if (set.corner_px && *set.corner_px > kCornerMax) {
    return Response::failed(
        fmt::format("the protected corners must be at most {} pixels", kCornerMax),
        Said::make("layout_corner_range"));
  }
  change.push_px = set.push_px;
  change.corner_px = set.corner_px;

  settings::LayoutSettings& layout = e.parts_.settings.layout;
  if (set.portals) {
    if (set.portals->size() > kMaxPortals) {
      return Response::failed(
          fmt::format("a layout keeps at most {} portals", kMaxPortals),
          Said::make("layout_portals_too_many").with("max", std::to_string(kMaxPortals)));
    }
    std::vector<settings::PortalEnd> stored;
    for (const auto& p : layout.portals) {
      stored.push_back(p.a);
      stored.push_back(p.b);
    }
    const edge::LayoutSources sources = e.layout_sources();
    std::vector<settings::Portal> accepted;
    for (const kr_api::Portal& portal : *set.portals) {
      std::optional<SeatName> a_seat, b_seat;
      for (const auto* end : {&portal.a, &portal.b}) {
        auto name = SeatName::parse(end->seat);
        if (!name.ok() || !own_or_paired(e, end->seat)) {
          kr_rt::log::info(kTarget, fmt::format("a portal to {}, which is not paired with this "
                                                "computer, was left out of the layout",
                                                end->seat));
          break;
        }
        (end == &portal.a ? a_seat : b_seat) = std::move(name).value();
      }
      if (!a_seat || !b_seat) continue;
      auto a = edge::check_portal_end(stored, sources, stored_end(portal.a, *a_seat));
      if (!a.ok())
        return Response::failed(std::move(a.error().sentence), std::move(a.error().said));
      auto b = edge::check_portal_end(stored, sources, stored_end(portal.b, *b_seat));
      if (!b.ok())
        return Response::failed(std::move(b.error().sentence), std::move(b.error().said));
      settings::Portal checked{std::move(a).value(), std::move(b).value()};
      if (checked.a.seat == checked.b.seat) {
        return Response::failed(
            fmt::format("a portal joins two computers: both its ends are on "
                        "{}, whose own pointer goes between its screens",
                        checked.a.seat.str()),
            Said::make("layout_portal_one_seat").with("seat", checked.a.seat.str()));
      }
      for (const auto* end : {&checked.a, &checked.b}) {
        for (const auto& earlier : accepted) {
          if (overlaps(*end, earlier.a) || overlaps(*end, earlier.b)) {
            return Response::failed(fmt::format("{}'s display {} has a portal at that edge already",
                                                end->seat.str(), end->display),
                                    Said::make("layout_portal_taken")
                                        .with("seat", end->seat.str())
                                        .with_display_number(end->display));
          }
        }
      }
      accepted.push_back(std::move(checked));
    }
    change.portals = std::move(accepted);
  }

  // Everything is checked: the change goes into memory, with a copy to put back.
  const settings::LayoutSettings before = layout;
  for (const auto& [seat, place] : change.seats) {
    if (place) {
      layout.seats[seat] = *place;
    } else {
      layout.seats.erase(seat);
    }
  }
  if (change.push_px) layout.push_px = *change.push_px;
  if (change.corner_px) layout.corner_px = *change.corner_px;
  if (change.portals) layout.portals = *change.portals;

  // The computers that stand apart in the new layout; those it does not hold keep their mark
  // while they still have a place and this request left them alone.
  std::set<SeatName> apart;
  {
    const edge::LayoutSources sources = e.layout_sources();
    const edge::ScreenLayout built = edge::build_layout(sources);
    if (built.seats.size() >= 2) {
      for (const std::string& name :
           edge::apart_seats(sources, built.seats, built.placed, built.portals)) {
        if (auto parsed = SeatName::parse(name); parsed.ok()) apart.insert(parsed.value());
      }
    }
    std::set<std::string> in_layout;
    for (const auto& seat : built.seats) {
      if (seat.here) {
        in_layout.insert(sources.own_name);
      } else {
        for (const auto& r : sources.roster) {
          if (r.id == seat.id) in_layout.insert(r.name);
        }
      }
    }
    for (const SeatName& old : before.apart) {
      if (!in_layout.contains(old.str()) && !change.seats.contains(old) &&
          layout.seats.contains(old)) {
        apart.insert(old);
      }
    }
  }
  layout.apart = apart;
  change.apart = std::move(apart);
  // The change stays out of memory until the file holds it.
  settings::LayoutSettings after = std::exchange(layout, before);

  SettingsSave save = save_then(
      "the layout", [change](const auto& path) { return settings::set_layout(path, change); },
      [&e, after] {
        e.parts_.settings.layout = after;
        e.layout_moved();
        e.refresh_crossing();
        kr_rt::log::info(kTarget, "the layout of screens side by side changed");
        return Response{layout_view(e)};
      },
      answer);
  save.log_target.reset();
  return save;
}

void Arms::mark_shared(Engine& e, const kr_api::Request::LayoutMarkShared& request, Answer answer) {
  e.save_settings(
      arm_turn([&e, request, answer] { return mark_turn(e, request, answer); }, answer));
}

ArmTurn Arms::mark_turn(Engine& e, const kr_api::Request::LayoutMarkShared& request,
                        const Answer& answer) {
  auto seat = known_seat(e, request.seat, &Arms::own_or_paired);
  if (!seat.ok()) return std::move(seat).error();
  const SeatName& name = seat.value();
  const bool own = name.str() == e.parts_.own_name;
  std::optional<settings::SharedMark> mark;
  std::string display_name;
  if (request.display) {
    std::optional<kr_core::layout::Screens> list;
    if (own) {
      list = e.own_layout_;
    } else {
      std::optional<SeatId> id;
      {
        std::shared_lock lock(e.parts_.roster->lock);
        if (const auto* p = e.parts_.roster->roster.find_by_name(name.str())) id = p->id;
      }
      if (auto it = id ? e.peer_displays_.find(*id) : e.peer_displays_.end();
          it != e.peer_displays_.end()) {
        list = it->second;
      }
    }
    if (!list) {
      return Response::failed(
          fmt::format("{}'s displays are not known yet: they are once it is online", name.str()),
          Said::make("layout_displays_unknown").with("seat", name.str()));
    }
    const auto found = std::find_if(list->displays.begin(), list->displays.end(),
                                    [&](const auto& d) { return d.id == *request.display; });
    if (found == list->displays.end()) {
      return Response::failed(fmt::format("{} has no display {} now", name.str(), *request.display),
                              Said::make("layout_no_display")
                                  .with("seat", name.str())
                                  .with_display_number(*request.display));
    }
    if (found->builtin) {
      return Response::failed(
          fmt::format("{}'s display {} is its own built-in panel, which is never the shared "
                      "monitor: mark the monitor every computer is plugged into",
                      name.str(), found->name),
          Said::make("layout_builtin").with("seat", name.str()).with("display", found->name));
    }
    mark = settings::SharedMark{found->id, found->model_key()};
    display_name = found->name;
  }
  SettingsSave save = save_then(
      "the shared monitor's mark",
      [name, mark](const auto& path) { return settings::set_layout_shared(path, name, mark); },
      [&e, name, mark, display_name, own] {
        if (mark) {
          kr_rt::log::info(kTarget,
                           fmt::format("{}'s display {} is marked by hand as the shared monitor",
                                       name.str(), display_name));
          e.parts_.settings.layout.shared[name] = *mark;
        } else {
          kr_rt::log::info(
              kTarget, fmt::format("{}'s shared monitor is no longer marked by hand", name.str()));
          e.parts_.settings.layout.shared.erase(name);
        }
        e.layout_moved();
        if (own) e.refresh_own_displays();
        return Response{layout_view(e)};
      },
      answer);
  save.log_target.reset();
  return save;
}

}  // namespace korvaned::engine::requests
