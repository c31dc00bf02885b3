// The screen layout from this computer's side: what it is built from, the display lists that
// paired computers tell, this computer's display list as the layout shows it (told to the
// computers that cross at edges whenever it changes) and the status's edges.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/edge/edge_part.hpp"
#include "engine/features.hpp"
#include "engine/guest/guest_route.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/problems.hpp"
#include "engine/seat_entry.hpp"
#include "kr_api/status.hpp"
#include "kr_core/layout/geometry.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine::edge {
namespace {

namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

std::string list_text(const layout::Screens& list) {
  std::string out;
  for (const auto& d : list.displays) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}x{} at {},{}", d.name, d.rect.w, d.rect.h, d.rect.x, d.rect.y);
    if (d.panel) out += " (the shared monitor)";
  }
  return out;
}

bool shows_shared_monitor(const ScreenLayout& built) {
  for (const auto& seat : built.placed) {
    for (const auto& d : seat.screens.displays) {
      if (d.panel) return true;
    }
  }
  return false;
}

}  // namespace

LayoutSources Edges::layout_sources() const {
  LayoutSources s;
  s.own_name = who_.own_name();
  if (displays_read_ && displays_read_->outcome.ok()) {
    const auto& own = displays_read_->outcome.value();
    s.own_displays = layout::Screens{own.physical, own.displays};
  }
  s.peer_displays = &peer_displays_;
  {
    auto& roster = seats_.roster();
    std::shared_lock lock(roster.lock);
    for (const auto& peer : roster.roster.peers) {
      s.roster.push_back({peer.id, peer.name.str()});
    }
  }
  s.settings = &settings_.settings().layout;
  if (const auto& monitor = monitor_.shared()) {
    if (const auto* config = monitor->chosen()) {
      MonitorFacts facts{config->key, config->label, {}, {}};
      for (const auto& [name, code] : monitor->inputs) facts.input_names.push_back(name.str());
      for (const auto& peer : config->peers) facts.config_peers.push_back(peer.name);
      s.monitor = std::move(facts);
    }
  }
  switch (monitor_.shows().kind) {
    case MonitorShows::Kind::Here:
      s.monitor_shows = SeatRef::this_computer();
      break;
    case MonitorShows::Kind::Seat:
      s.monitor_shows = SeatRef::peer(monitor_.shows().seat);
      break;
    case MonitorShows::Kind::Nobody:
      break;
  }
  return s;
}

ScreenLayout Edges::build_layout() const {
  return edge::build_layout(layout_sources());
}

std::optional<layout::Screens> Edges::own_screens() const {
  if (!displays_read_ || !displays_read_->outcome.ok()) return std::nullopt;
  const auto& own = displays_read_->outcome.value();
  return layout::Screens{own.physical, own.displays};
}

bool Edges::on_peer_message(const SeatId& sender, const msg::ControlMessage& message) {
  const auto* m = message.as<msg::Displays>();
  if (m == nullptr) return false;
  on_displays_message(sender, *m);
  return true;
}

void Edges::on_displays_message(const SeatId& sender, const msg::Displays& message) {
  if (!seats_.is_paired(sender)) return;
  const std::string name = who_.seat_name(sender);
  const auto& got = message.screens;
  if (auto old = peer_displays_.find(sender); old != peer_displays_.end()) {
    const auto& had = old->second;
    bool same = had.physical == got.physical && had.displays.size() == got.displays.size();
    for (std::size_t i = 0; same && i < got.displays.size(); ++i) {
      same = !display_differs(had.displays[i], got.displays[i]);
    }
    if (same) return;
  }
  peer_displays_[sender] = got;
  layout_moved();
  const auto& guest = guest_route_;
  if (guest.state != guest::RouteState::Vacant && guest.seat == sender)
    gate_driver_.refresh_crossing();

  for (const auto& d : got.displays) {
    if (d.panel) return;
  }
  const auto sources = layout_sources();
  const auto marked = seat_displays(sources, sender, name);
  if (!marked) {
    kr_rt::log::warn(kTarget,
                     fmt::format("{} marks none of its displays as the shared monitor; the monitor "
                                 "setup here has an input for it, and more than one of its "
                                 "displays may be that monitor, so no edge leads into it",
                                 name));
    return;
  }
  for (const auto& d : marked->displays) {
    if (!d.panel) continue;
    kr_rt::log::info(kTarget,
                     fmt::format("{} marks none of its displays as the shared monitor; the monitor "
                                 "setup here has an input for it, so its display {} is taken as "
                                 "the shared monitor",
                                 name, d.id));
    return;
  }
}

bool Edges::on_worker_event(WorkerEvent& event) {
  if (auto* displays = std::get_if<worker::DisplayList>(&event)) {
    if (!displays->outcome.ok()) {
      const std::string& text = displays->outcome.error();
      bool same = displays_read_ && !displays_read_->outcome.ok() &&
                  displays_read_->outcome.error() == text;
      if (!same) {
        kr_rt::log::info(kTarget,
                         fmt::format("this computer's displays could not be read: {}", text));
      }
    }
    displays_read_ = std::move(*displays);
    refresh_own_displays();
    return true;
  }
  if (auto* edges = std::get_if<worker::EdgeWatch>(&event)) {
    if (!edges->problem || edges->problem == edge_watch_problem_) return true;
    std::string sentence =
        fmt::format("the pointer cannot cross at a screen's edge from here: {}", *edges->problem);
    kr_rt::log::warn(kTarget, sentence);
    problems_.raise(std::move(sentence),
                    kr_api::Said::make("edges_cannot_watch").with("why", *edges->problem));
    edge_watch_problem_ = std::move(edges->problem);
    return true;
  }
  return false;
}

void Edges::refresh_own_displays() {
  const LayoutSources sources = layout_sources();
  if (!sources.own_displays) {
    if (!own_layout_) return;
    own_layout_.reset();
    layout_moved();
    gate_driver_.refresh_crossing();
    return;
  }
  auto next = own_layout_displays(sources);
  if (!next || own_layout_ == next) return;
  kr_rt::log::info(kTarget, fmt::format("this computer's displays: {}", list_text(*next)));
  own_layout_ = std::move(next);
  layout_moved();
  gate_driver_.refresh_crossing();
  // Told to every computer that crosses at edges; a lost send waits for the next change or
  // connection.
  for (const auto& seat : seats_.seats_with(features::kEdges, std::nullopt))
    (void)link_.send(seat, msg::Displays{*own_layout_});
}

void Edges::peer_up(const SeatId& seat) {
  // A computer that crosses at edges needs this computer's displays for the screen layout.
  const SeatEntry* entry = seats_.connected_entry(seat);
  if (entry != nullptr && entry->has(features::kEdges) && own_layout_) {
    (void)link_.send(seat, msg::Displays{*own_layout_});
  }
}

// --- the status --------------------------------------------------------------------------------

void Edges::fill_status(kr_api::Status& out) {
  out.edge = edge_view(layout_sources());
  // This computer's own displays.
  if (displays_read_ && displays_read_->outcome.ok()) {
    const auto& displays = displays_read_->outcome.value().displays;
    out.laptop = std::any_of(displays.begin(), displays.end(),
                             [](const layout::Display& d) { return d.builtin; });
  }
}

kr_api::EdgeView Edges::edge_view(const LayoutSources& sources) {
  kr_api::EdgeView v;
  v.paused = settings_.settings().layout.pause;
  const ScreenLayout built = edge::build_layout(sources);
  const std::optional<std::string> unresolved = unresolved_shared_seat(sources);
  const bool here_placed = built.index_of(SeatRef::this_computer()).has_value();
  v.placed = here_placed && (built.seats.size() >= 2 || unresolved);
  const auto& monitor = monitor_.shared();
  const bool monitor_here = monitor && monitor->chosen();

  // The first of these that applies is the edges' problem.
  if (edge_watch_problem_) {
    v.problem = *edge_watch_problem_;
    v.said = kr_api::Said::make("edges_cannot_watch").with("why", *edge_watch_problem_);
  } else if (displays_read_ && !displays_read_->outcome.ok()) {
    const std::string& why = displays_read_->outcome.error();
    v.problem = fmt::format("this computer's displays cannot be read: {}", why);
    v.said = kr_api::Said::make("edges_no_displays").with("why", why);
  } else if (monitor_here && shows_shared_monitor(built) && v.placed && !v.paused &&
             !monitor_.shows().known()) {
    v.problem =
        "nobody knows yet which computer the shared monitor shows, so its edges stay closed "
        "until a switch takes the monitor or the monitor answers";
    v.said = kr_api::Said::make("edges_wait_owner");
  } else if (here_placed && !v.paused && unresolved) {
    v.problem = fmt::format(
        "Korvane cannot tell or switch the shared monitor at {}, so no edge leads into it; the "
        "key still moves keyboard and mouse, and the monitor's own button switches the picture. "
        "Mark the shared display by hand (Settings, Screens side by side, or `korvane layout "
        "shared {} <display>`), so no edge crosses into it blind",
        *unresolved, *unresolved);
    v.said = kr_api::Said::make("edges_shared_closed").with("seat", *unresolved);
  } else if (built.seats.size() >= 2 && v.placed && !v.paused) {
    for (std::size_t i = 0; i < built.seats.size(); ++i) {
      const SeatRef& seat = built.seats[i];
      if (!seat.here && seats_.connected_entry(seat.id) == nullptr) continue;
      if (!layout::stands_apart(built.placed, i, built.portals)) continue;
      const std::string name = seat.here ? who_.own_name() : who_.seat_name(seat.id);
      v.problem = fmt::format(
          "{} no longer touches another computer on the desk, so no edge leads to it or from "
          "it: its screens changed (a lid, a dock, a monitor) since the layout was saved; place "
          "it again in Settings, Screens side by side",
          name);
      v.said = kr_api::Said::make("edges_apart").with("seat", name);
      break;
    }
  }
  v.watching = home_watch_ && !home_watch_->record.portals.empty() && !v.problem;
  return v;
}

}  // namespace korvaned::engine::edge
