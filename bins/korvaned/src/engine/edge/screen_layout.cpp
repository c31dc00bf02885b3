#include "engine/edge/screen_layout.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/edge/names.hpp"
#include "kr_core/layout/geometry.hpp"

namespace korvaned::engine::edge {
namespace {

namespace layout = kr_core::layout;
namespace settings = kr_store::settings;

const RosterName* roster_by_name(const LayoutSources& s, std::string_view name) {
  for (const auto& r : s.roster) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const RosterName* roster_by_id(const LayoutSources& s, const SeatId& id) {
  for (const auto& r : s.roster) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::optional<settings::DeskPoint> place_of(const LayoutSources& s, std::string_view name) {
  auto parsed = kr_core::id::SeatName::parse(name);
  if (!parsed.ok()) return std::nullopt;
  auto it = s.settings->seats.find(parsed.value());
  if (it == s.settings->seats.end()) return std::nullopt;
  return it->second;
}

const Screens* received(const LayoutSources& s, const SeatId& id) {
  if (s.peer_displays == nullptr) return nullptr;
  auto it = s.peer_displays->find(id);
  return it == s.peer_displays->end() ? nullptr : &it->second;
}

bool monitor_knows(const MonitorFacts& monitor, std::string_view name) {
  for (const auto& n : monitor.input_names) {
    if (n == name) return true;
  }
  for (const auto& n : monitor.config_peers) {
    if (same_name_any_case(n, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> unresolved_shared_seat(const LayoutSources& s) {
  for (const auto& r : s.roster) {
    if (!place_of(s, r.name) || received(s, r.id) == nullptr) continue;
    if (!seat_displays(s, r.id, r.name)) return r.name;
  }
  return std::nullopt;
}

std::vector<std::string> monitor_seat_names(const LayoutSources& s,
                                            std::optional<std::string> first) {
  std::vector<std::string> out;
  if (first) out.push_back(std::move(*first));
  if (!s.monitor) return out;
  for (const auto& r : s.roster) {
    if (monitor_knows(*s.monitor, r.name)) out.push_back(r.name);
  }
  return out;
}

std::optional<std::size_t> ScreenLayout::index_of(const SeatRef& seat) const {
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (seats[i] == seat) return i;
  }
  return std::nullopt;
}

std::optional<Screens> seat_displays(const LayoutSources& s, const SeatId& id,
                                     std::string_view name) {
  const Screens* list = received(s, id);
  if (list == nullptr) return std::nullopt;

  if (auto parsed = kr_core::id::SeatName::parse(name); parsed.ok()) {
    auto mark = s.settings->shared.find(parsed.value());
    if (mark != s.settings->shared.end()) {
      const std::string panel = s.monitor ? s.monitor->key : std::string(kByHandPanel);
      std::optional<std::string_view> model;
      if (mark->second.model) model = *mark->second.model;
      if (auto marked = layout::mark_shared(*list, mark->second.id, model, panel)) return marked;
      if (!s.monitor) return *list;
    }
  }
  if (!s.monitor || !monitor_knows(*s.monitor, name)) return *list;

  // The seat shares the monitor: tell its display by the monitor's key, else by being the only
  // display that is not built in.
  std::vector<std::size_t> matching;
  std::vector<std::size_t> external;
  for (std::size_t i = 0; i < list->displays.size(); ++i) {
    const auto& d = list->displays[i];
    if (layout::DisplayIdentity::of(d).matches(s.monitor->key, s.monitor->label)) {
      matching.push_back(i);
    }
    if (!d.builtin) external.push_back(i);
  }
  std::size_t chosen = 0;
  if (matching.size() == 1) {
    chosen = matching[0];
  } else if (matching.empty() && external.size() == 1) {
    chosen = external[0];
  } else if (matching.empty() && external.empty()) {
    return *list;
  } else {
    return std::nullopt;
  }
  Screens marked = *list;
  marked.displays[chosen].panel = s.monitor->key;
  return marked;
}

std::optional<Screens> displays_by_name(const LayoutSources& s, std::string_view name) {
  if (name == s.own_name) return s.own_displays;
  const RosterName* record = roster_by_name(s, name);
  if (record == nullptr) return std::nullopt;
  if (auto marked = seat_displays(s, record->id, record->name)) return marked;
  if (const Screens* list = received(s, record->id)) return *list;
  return std::nullopt;
}

std::optional<layout::PlacedEnd> resolve_portal_end(const LayoutSources& s,
                                                    const ScreenLayout& built,
                                                    const settings::PortalEnd& end) {
  std::optional<std::size_t> index;
  if (end.seat.view() == s.own_name) {
    index = built.index_of(SeatRef::this_computer());
  } else if (const RosterName* record = roster_by_name(s, end.seat.view())) {
    index = built.index_of(SeatRef::peer(record->id));
  }
  if (!index) return std::nullopt;
  std::optional<std::string_view> model;
  if (end.model) model = *end.model;
  auto display =
      layout::find_display(built.placed[*index].screens.displays, end.display, model, true);
  if (!display) return std::nullopt;
  return layout::PlacedEnd{*index, *display, end.span.start, end.span.end, end.side};
}

ScreenLayout build_layout(const LayoutSources& s) {
  ScreenLayout out;
  auto add = [&](SeatRef ref, const Screens& screens, settings::DeskPoint place) {
    out.seats.push_back(ref);
    out.placed.push_back({screens, layout::DeskPoint{place.x, place.y}});
  };
  if (auto place = place_of(s, s.own_name); place && s.own_displays) {
    add(SeatRef::this_computer(), *s.own_displays, *place);
  }
  for (const auto& record : s.roster) {
    auto screens = seat_displays(s, record.id, record.name);
    auto place = place_of(s, record.name);
    if (screens && place) add(SeatRef::peer(record.id), *screens, *place);
  }
  if (s.monitor_shows) out.monitor_shows = out.index_of(*s.monitor_shows);
  for (const auto& portal : s.settings->portals) {
    auto a = resolve_portal_end(s, out, portal.a);
    if (!a) continue;
    auto b = resolve_portal_end(s, out, portal.b);
    if (!b) continue;
    out.portals.push_back({*a, *b});
  }
  return out;
}

kr_core::Result<settings::PortalEnd, PortalRefusal> check_portal_end(
    std::span<const settings::PortalEnd> saved, const LayoutSources& s,
    const settings::PortalEnd& end) {
  const std::string& seat = end.seat.str();
  if (!(end.span.start < end.span.end && end.span.end <= 100)) {
    return kr_core::Err{PortalRefusal{
        fmt::format("a portal's part of an edge goes from 0 to 100 %, its start before its end: "
                    "{}'s is {} to {}",
                    seat, end.span.start, end.span.end),
        kr_api::Said::make("layout_portal_span")
            .with("seat", seat)
            .with_u64("from", end.span.start)
            .with_u64("to", end.span.end)}};
  }
  for (const auto& old : saved) {
    if (old.seat == end.seat && old.display == end.display && old.side == end.side &&
        old.span == end.span) {
      return old;
    }
  }
  auto displays = displays_by_name(s, seat);
  if (!displays) {
    return kr_core::Err{PortalRefusal{
        fmt::format("{}'s displays are not known yet: they are once it is online", seat),
        kr_api::Said::make("layout_displays_unknown").with("seat", seat)}};
  }
  for (const auto& d : displays->displays) {
    if (d.id != end.display) continue;
    settings::PortalEnd accepted = end;
    accepted.model = d.model_key();
    return accepted;
  }
  return kr_core::Err{PortalRefusal{
      fmt::format("{} has no display {} now", seat, end.display),
      kr_api::Said::make("layout_no_display").with("seat", seat).with_display_number(end.display)}};
}

std::vector<std::string> apart_seats(const LayoutSources& s, std::span<const SeatRef> seats,
                                     std::span<const layout::PlacedSeat> placed,
                                     std::span<const layout::PlacedPortal> portals) {
  std::vector<std::string> names;
  const std::size_t end = std::min(seats.size(), placed.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (!layout::stands_apart(placed, i, portals)) continue;
    if (seats[i].here) {
      names.push_back(s.own_name);
    } else if (const RosterName* record = roster_by_id(s, seats[i].id)) {
      names.push_back(record->name);
    }
  }
  return names;
}

}  // namespace korvaned::engine::edge
