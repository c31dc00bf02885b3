// The layout and displays answers: every computer of the desk with its screens, where it
// stands, which of its displays the shared monitor hides, and the portals between them.

#include <mutex>
#include <shared_mutex>

#include "engine/desk/desk_part.hpp"
#include "engine/edge/screen_layout.hpp"
#include "engine/engine.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/requests/arms.hpp"
#include "kr_core/layout/geometry.hpp"

namespace korvaned::engine::requests {

namespace {

namespace layout = kr_core::layout;
namespace settings = kr_store::settings;

kr_api::Display api_display(const layout::Display& d) {
  kr_api::Display out;
  out.id = d.id;
  out.name = d.name;
  out.rect = d.rect;
  out.scale = d.scale;
  if (d.mm) out.mm = std::array<std::uint16_t, 2>{d.mm->w, d.mm->h};
  out.builtin = d.builtin;
  out.panel = d.panel;
  out.connector = d.connector;
  out.model = d.model;
  return out;
}

kr_api::Screens api_screens(const layout::Screens& s) {
  kr_api::Screens out;
  out.physical = s.physical;
  for (const auto& d : s.displays) out.displays.push_back(api_display(d));
  return out;
}

std::optional<kr_api::Placement> placement(const settings::LayoutSettings& l,
                                           std::string_view name) {
  auto parsed = kr_core::id::SeatName::parse(name);
  if (!parsed.ok()) return std::nullopt;
  auto it = l.seats.find(parsed.value());
  if (it == l.seats.end()) return std::nullopt;
  return kr_api::Placement{it->second.x, it->second.y};
}

// The display a mark by hand resolves to in a known display list.
std::optional<std::uint32_t> marked_by_hand(const settings::LayoutSettings& l,
                                            std::string_view name,
                                            const std::optional<layout::Screens>& list) {
  auto parsed = kr_core::id::SeatName::parse(name);
  if (!parsed.ok() || !list) return std::nullopt;
  auto it = l.shared.find(parsed.value());
  if (it == l.shared.end()) return std::nullopt;
  std::optional<std::string_view> model;
  if (it->second.model) model = *it->second.model;
  return layout::find_display(list->displays, it->second.id, model, false);
}

// The ids of a seat's displays that show the shared monitor, none for the seat it shows now.
std::vector<std::uint32_t> hidden(const edge::ScreenLayout& built, const edge::SeatRef& seat) {
  auto index = built.index_of(seat);
  if (!index) return {};
  return layout::hidden_displays(built.placed, *index, built.monitor_shows);
}

}  // namespace

std::optional<layout::Screens> Arms::own_layout_displays(const edge::LayoutSources& sources) {
  if (!sources.own_displays) return std::nullopt;
  layout::Screens list = *sources.own_displays;
  for (auto& d : list.displays) d.panel.reset();
  // The shared monitor chosen by itself: the one display its key names, else the one display
  // that is not built in.
  std::optional<std::size_t> chosen;
  if (sources.monitor) {
    std::vector<std::size_t> matching, external;
    for (std::size_t i = 0; i < list.displays.size(); ++i) {
      const auto& d = list.displays[i];
      if (layout::DisplayIdentity::of(d).matches(sources.monitor->key, sources.monitor->label)) {
        matching.push_back(i);
      }
      if (!d.builtin) external.push_back(i);
    }
    if (matching.size() == 1) {
      chosen = matching[0];
    } else if (matching.empty() && external.size() == 1) {
      chosen = external[0];
    }
  }
  const std::string panel =
      sources.monitor ? sources.monitor->key : std::string(edge::kByHandPanel);
  // A mark by hand overrides that choice when it still finds its display.
  if (auto marked = marked_by_hand(*sources.settings, sources.own_name, list)) {
    for (std::size_t i = 0; i < list.displays.size(); ++i) {
      if (list.displays[i].id == *marked) chosen = i;
    }
  }
  if (chosen) list.displays[*chosen].panel = panel;
  return list;
}

std::vector<kr_api::LayoutSeat> Arms::layout_seats(Engine& e) {
  const edge::LayoutSources sources = e.layout_sources();
  const edge::ScreenLayout built = edge::build_layout(sources);
  const settings::LayoutSettings& l = e.parts_.settings.layout;
  std::vector<kr_api::LayoutSeat> seats;

  kr_api::LayoutSeat own;
  own.name = e.parts_.own_name;
  own.os = kr_core::Platform::Linux;
  own.this_seat = true;
  own.online = true;
  own.at = placement(l, own.name);
  if (e.own_layout_) own.screens = api_screens(*e.own_layout_);
  own.hidden = hidden(built, edge::SeatRef::this_computer());
  own.shared_by_hand = marked_by_hand(l, own.name, sources.own_displays);
  seats.push_back(std::move(own));

  std::shared_lock lock(e.parts_.roster->lock);
  for (const auto& peer : e.parts_.roster->roster.peers) {
    kr_api::LayoutSeat s;
    s.name = peer.name.str();
    s.os = peer.platform;
    s.online = e.seats_.contains(peer.id);
    s.at = placement(l, s.name);
    std::optional<layout::Screens> kept;
    if (auto it = e.peer_displays_.find(peer.id); it != e.peer_displays_.end()) kept = it->second;
    if (auto marked = edge::seat_displays(sources, peer.id, s.name)) {
      s.screens = api_screens(*marked);
    } else if (kept) {
      s.screens = api_screens(*kept);
    }
    s.hidden = hidden(built, edge::SeatRef::peer(peer.id));
    s.shared_by_hand = marked_by_hand(l, s.name, kept);
    seats.push_back(std::move(s));
  }
  return seats;
}

kr_api::LayoutView Arms::layout_view(Engine& e) {
  const settings::LayoutSettings& l = e.parts_.settings.layout;
  kr_api::LayoutView v;
  v.paused = l.pause;
  v.push_px = l.push_px;
  v.corner_px = l.corner_px;
  switch (e.monitor_->shows().kind) {
    case MonitorShows::Kind::Here:
      v.owner = e.parts_.own_name;
      break;
    case MonitorShows::Kind::Seat:
      v.owner = e.seat_name(e.monitor_->shows().seat);
      break;
    case MonitorShows::Kind::Nobody:
      break;
  }
  v.seats = layout_seats(e);
  v.unpaired = unpaired_views(e);

  const edge::LayoutSources sources = e.layout_sources();
  auto end_view = [&](const settings::PortalEnd& end) {
    kr_api::PortalEnd out{
        end.seat.str(), end.display, end.side, end.model, {end.span.start, end.span.end}};
    if (auto list = edge::displays_by_name(sources, end.seat.str())) {
      std::optional<std::string_view> model;
      if (end.model) model = *end.model;
      if (auto id = layout::find_display(list->displays, end.display, model, true)) {
        out.display = *id;
      }
    }
    return out;
  };
  for (const auto& p : l.portals) v.portals.push_back({end_view(p.a), end_view(p.b)});
  return v;
}

std::vector<kr_api::UnpairedView> Arms::unpaired_views(Engine& e) {
  std::vector<kr_api::UnpairedView> out;
  for (auto& row : e.desk_table_->seat_rows()) {
    kr_api::UnpairedView v;
    v.name = std::move(row.name);
    v.alias = std::move(row.alias);
    v.fingerprint = std::move(row.fingerprint);
    v.os = row.platform;
    v.via = std::move(row.via);
    if (row.at) v.at = kr_api::Placement{row.at->x, row.at->y};
    if (row.size) v.size = std::array<std::uint32_t, 2>{row.size->w, row.size->h};
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace korvaned::engine::requests
