// The layout requests: a new layout, the pause of crossing at edges, the shared monitor marked
// by hand, and the layout and displays answers: every computer of the desk with its screens,
// where it stands, which of its displays the shared monitor hides, and the portals between them.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "engine/edge/edge_part.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/words.hpp"
#include "kr_api/request_item.hpp"
#include "kr_core/layout/geometry.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/changes.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::edge {

using requests::Answer;
using requests::arm_turn;
using requests::ArmTurn;
using requests::save_then;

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
kr_core::Result<SeatName, Response> known_seat(const std::string& text, bool paired) {
  auto name = SeatName::parse(text);
  if (!name.ok()) {
    return kr_core::Err{Response::failed(fmt::format("{} is not a computer's name", text),
                                         Said::make("peer_unknown").with("seat", text))};
  }
  if (!paired) {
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

bool Edges::own_or_paired(std::string_view name) const {
  return name == who_.own_name() || seats_.seat_named(name).has_value();
}

void Edges::edge_pause(bool paused, Answer answer) {
  settings_.save_settings([this, paused, answer] {
    SettingsSave save = save_then(
        "the pause",
        [paused](const auto& path) { return settings::set_layout_pause(path, paused); },
        [this, paused] {
          settings_.settings_to_change().layout.pause = paused;
          layout_moved();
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

void Edges::apply_layout(const kr_api::LayoutSet& set, Answer answer) {
  settings_.save_settings(
      arm_turn([this, set, answer] { return layout_turn(set, answer); }, answer));
}

ArmTurn Edges::layout_turn(const kr_api::LayoutSet& set, const Answer& answer) {
  settings::LayoutChange change;
  for (const auto& [text, value] : set.seats) {
    auto seat = known_seat(text, own_or_paired(text));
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

  settings::LayoutSettings& layout = settings_.settings_to_change().layout;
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
    const LayoutSources sources = layout_sources();
    std::vector<settings::Portal> accepted;
    for (const kr_api::Portal& portal : *set.portals) {
      std::optional<SeatName> a_seat, b_seat;
      for (const auto* end : {&portal.a, &portal.b}) {
        auto name = SeatName::parse(end->seat);
        if (!name.ok() || !own_or_paired(end->seat)) {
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
    const LayoutSources sources = layout_sources();
    const ScreenLayout built = edge::build_layout(sources);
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
      [this, after] {
        settings_.settings_to_change().layout = after;
        layout_moved();
        gate_driver_.refresh_crossing();
        kr_rt::log::info(kTarget, "the layout of screens side by side changed");
        return Response{layout_view()};
      },
      answer);
  save.log_target.reset();
  return save;
}

void Edges::mark_shared(const kr_api::Request::LayoutMarkShared& request, Answer answer) {
  settings_.save_settings(
      arm_turn([this, request, answer] { return mark_turn(request, answer); }, answer));
}

ArmTurn Edges::mark_turn(const kr_api::Request::LayoutMarkShared& request, const Answer& answer) {
  auto seat = known_seat(request.seat, own_or_paired(request.seat));
  if (!seat.ok()) return std::move(seat).error();
  const SeatName& name = seat.value();
  const bool own = name.str() == who_.own_name();
  std::optional<settings::SharedMark> mark;
  std::string display_name;
  if (request.display) {
    std::optional<kr_core::layout::Screens> list;
    if (own) {
      list = own_layout_;
    } else {
      std::optional<SeatId> id;
      {
        auto& roster = seats_.roster();
        std::shared_lock lock(roster.lock);
        if (const auto* p = roster.roster.find_by_name(name.str())) id = p->id;
      }
      if (auto it = id ? peer_displays_.find(*id) : peer_displays_.end();
          it != peer_displays_.end()) {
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
      [this, name, mark, display_name, own] {
        if (mark) {
          kr_rt::log::info(kTarget,
                           fmt::format("{}'s display {} is marked by hand as the shared monitor",
                                       name.str(), display_name));
          settings_.settings_to_change().layout.shared[name] = *mark;
        } else {
          kr_rt::log::info(
              kTarget, fmt::format("{}'s shared monitor is no longer marked by hand", name.str()));
          settings_.settings_to_change().layout.shared.erase(name);
        }
        layout_moved();
        if (own) refresh_own_displays();
        return Response{layout_view()};
      },
      answer);
  save.log_target.reset();
  return save;
}

namespace {

namespace layout = kr_core::layout;
namespace settings = kr_store::settings;

kr_api::Display api_display(const layout::Display& d) {
  kr_api::Display out;
  out.id = d.id;
  out.name = d.name;
  out.rect = d.rect;
  out.scale = d.scale;
  if (d.mm) out.mm = std::pair<std::uint16_t, std::uint16_t>{d.mm->w, d.mm->h};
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
std::vector<std::uint32_t> hidden(const ScreenLayout& built, const SeatRef& seat) {
  auto index = built.index_of(seat);
  if (!index) return {};
  return layout::hidden_displays(built.placed, *index, built.monitor_shows);
}

}  // namespace

std::optional<layout::Screens> Edges::own_layout_displays(const LayoutSources& sources) {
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

std::vector<kr_api::LayoutSeat> Edges::layout_seats() {
  const LayoutSources sources = layout_sources();
  const ScreenLayout built = edge::build_layout(sources);
  const settings::LayoutSettings& l = settings_.settings_to_change().layout;
  std::vector<kr_api::LayoutSeat> seats;

  kr_api::LayoutSeat own;
  own.name = who_.own_name();
  own.os = kr_core::Platform::Linux;
  own.this_seat = true;
  own.online = true;
  own.at = placement(l, own.name);
  if (own_layout_) own.screens = api_screens(*own_layout_);
  own.hidden = hidden(built, SeatRef::this_computer());
  own.shared_by_hand = marked_by_hand(l, own.name, sources.own_displays);
  seats.push_back(std::move(own));

  auto& roster = seats_.roster();
  std::shared_lock lock(roster.lock);
  for (const auto& peer : roster.roster.peers) {
    kr_api::LayoutSeat s;
    s.name = peer.name.str();
    s.os = peer.platform;
    s.online = seats_.connected_entry(peer.id) != nullptr;
    s.at = placement(l, s.name);
    std::optional<layout::Screens> kept;
    if (auto it = peer_displays_.find(peer.id); it != peer_displays_.end()) kept = it->second;
    if (auto marked = edge::seat_displays(sources, peer.id, s.name)) {
      s.screens = api_screens(*marked);
    } else if (kept) {
      s.screens = api_screens(*kept);
    }
    s.hidden = hidden(built, SeatRef::peer(peer.id));
    s.shared_by_hand = marked_by_hand(l, s.name, kept);
    seats.push_back(std::move(s));
  }
  return seats;
}

kr_api::LayoutView Edges::layout_view() {
  const settings::LayoutSettings& l = settings_.settings_to_change().layout;
  kr_api::LayoutView v;
  v.paused = l.pause;
  v.push_px = l.push_px;
  v.corner_px = l.corner_px;
  switch (monitor_.shows().kind) {
    case MonitorShows::Kind::Here:
      v.owner = who_.own_name();
      break;
    case MonitorShows::Kind::Seat:
      v.owner = who_.seat_name(monitor_.shows().seat);
      break;
    case MonitorShows::Kind::Nobody:
      break;
  }
  v.seats = layout_seats();
  v.unpaired = desk_names_.unpaired_views();

  const LayoutSources sources = layout_sources();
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

bool Edges::answer(kr_api::RequestItem& item) {
  using R = kr_api::Request;
  auto answer = [&](kr_api::Response response) {
    (void)item.reply.send(std::move(response));
    return true;
  };
  const auto& value = item.request.value;
  if (std::holds_alternative<R::Displays>(value)) {
    return answer(kr_api::Response::Displays{layout_seats()});
  }
  if (const auto* l = std::get_if<R::Layout>(&value)) {
    if (l->set) {
      apply_layout(*l->set, requests::answer_to(std::move(item.reply)));
      return true;
    }
    return answer(kr_api::Response{layout_view()});
  }
  if (const auto* m = std::get_if<R::LayoutMarkShared>(&value)) {
    mark_shared(*m, requests::answer_to(std::move(item.reply)));
    return true;
  }
  if (const auto* p = std::get_if<R::EdgePause>(&value)) {
    edge_pause(p->paused, requests::answer_to(std::move(item.reply)));
    return true;
  }
  return false;
}

}  // namespace korvaned::engine::edge
