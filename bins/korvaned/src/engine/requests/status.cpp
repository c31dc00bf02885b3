#include <fmt/format.h>

#include <algorithm>

#include "engine/edge/screen_layout.hpp"
#include "engine/engine.hpp"
#include "engine/features.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/requests/arms.hpp"
#include "engine/sound/sound_handle.hpp"
#include "kr_core/layout/geometry.hpp"
#include "kr_core/version.hpp"
#include "kr_link/quic/address.hpp"

namespace korvaned::engine::requests {

namespace {

namespace gate = kr_core::gate;

bool shows_shared_monitor(const edge::ScreenLayout& built) {
  for (const auto& seat : built.placed) {
    for (const auto& d : seat.screens.displays) {
      if (d.panel) return true;
    }
  }
  return false;
}

}  // namespace

kr_api::EdgeView Arms::edge_view(Engine& e, const edge::LayoutSources& sources) {
  kr_api::EdgeView v;
  v.paused = e.parts_.settings.layout.pause;
  const edge::ScreenLayout built = edge::build_layout(sources);
  const std::optional<std::string> unresolved = edge::unresolved_shared_seat(sources);
  const bool here_placed = built.index_of(edge::SeatRef::this_computer()).has_value();
  v.placed = here_placed && (built.seats.size() >= 2 || unresolved);
  const auto& monitor = e.monitor_->shared();
  const bool monitor_here = monitor && monitor->chosen();

  // The first of these that applies is the edges' problem.
  if (e.edge_watch_problem_) {
    v.problem = *e.edge_watch_problem_;
    v.said = kr_api::Said::make("edges_cannot_watch").with("why", *e.edge_watch_problem_);
  } else if (e.displays_read_ && !e.displays_read_->outcome.ok()) {
    const std::string& why = e.displays_read_->outcome.error();
    v.problem = fmt::format("this computer's displays cannot be read: {}", why);
    v.said = kr_api::Said::make("edges_no_displays").with("why", why);
  } else if (monitor_here && shows_shared_monitor(built) && v.placed && !v.paused &&
             !e.monitor_->shows().known()) {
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
      const edge::SeatRef& seat = built.seats[i];
      if (!seat.here && !e.seats_.contains(seat.id)) continue;
      if (!kr_core::layout::stands_apart(built.placed, i, built.portals)) continue;
      const std::string name = seat.here ? e.parts_.own_name : e.seat_name(seat.id);
      v.problem = fmt::format(
          "{} no longer touches another computer on the desk, so no edge leads to it or from "
          "it: its screens changed (a lid, a dock, a monitor) since the layout was saved; place "
          "it again in Settings, Screens side by side",
          name);
      v.said = kr_api::Said::make("edges_apart").with("seat", name);
      break;
    }
  }
  v.watching = e.home_watch_ && !e.home_watch_->record.portals.empty() && !v.problem;
  return v;
}

kr_api::Status Arms::status(Engine& e) {
  const EngineParts& parts = e.parts_;
  const kr_store::settings::Settings& s = parts.settings;
  kr_api::Status out;

  // Identity and files.
  out.version = std::string(kr_core::kVersion);
  out.seat = parts.own_name;
  if (auto name = kr_core::id::SeatName::parse(parts.own_name); name.ok()) {
    if (auto it = s.aliases.seats.find(name.value()); it != s.aliases.seats.end()) {
      out.alias = it->second;
    }
  }
  out.fingerprint = parts.own_id.fingerprint();
  if (auto addr = parts.link->listen_addr()) out.listen = kr_link::quic::endpoint_text(*addr);
  out.log_file = parts.log_file.string();

  // Where keyboard and mouse are.
  const guest::GuestRoute& guest = e.guest_.route();
  std::optional<SeatId> target = e.route_seat();
  auto name_or_none = [&](const std::optional<SeatId>& seat) -> std::optional<std::string> {
    if (!seat) return std::nullopt;
    return e.seat_name(*seat);
  };
  bool there = std::holds_alternative<gate::phase::Forwarding>(e.gate_.phase) ||
               std::holds_alternative<gate::phase::Reconnecting>(e.gate_.phase);
  if (guest.state != guest::RouteState::Vacant) {
    out.input = kr_api::InputView::Here{e.seat_name(guest.seat)};
  } else if (e.gate_home()) {
    out.input = kr_api::InputView::Home{e.gate_.guard_release.has_value() ||
                                        e.gate_.guard_hold.has_value()};
  } else if (std::holds_alternative<gate::phase::Returning>(e.gate_.phase)) {
    out.input = kr_api::InputView::Returning{name_or_none(target)};
  } else if (std::holds_alternative<gate::phase::Forwarding>(e.gate_.phase)) {
    out.input = kr_api::InputView::There{name_or_none(target).value_or("")};
  } else if (std::holds_alternative<gate::phase::Reconnecting>(e.gate_.phase)) {
    out.input = kr_api::InputView::Waiting{name_or_none(target).value_or("")};
  } else {
    out.input = kr_api::InputView::Moving{name_or_none(target).value_or("")};
  }

  // What the engine's parts show: the paired computers, pairing, capture, and the others that
  // answer for themselves; the sound among them.
  e.fill_parts_status(out);

  // Problems, newest first; a notice for each sentence that has one.
  for (const std::string& text : e.problems_.texts()) {
    out.problems.push_back(text);
    if (const kr_api::Said* said = e.problems_.said(text)) out.said.emplace(text, *said);
  }

  // Chords.
  const kr_core::chord::Bindings& chords = parts.bindings;
  if (chords.next) out.chords.next = chords.next->to_text();
  if (chords.home) out.chords.home = chords.home->to_text();
  out.chords.panic = chords.panic.to_text();

  // Whether sound goes with a switch; Bluetooth keeps its empty form until its part arrives.
  const bool sound_travels = e.sound_->listen_where().travels();

  // Devices: keyboard and mouse are with the route's target while it stands.
  out.devices.keyboard = parts.own_name;
  out.devices.mouse = parts.own_name;
  if (there && target) {
    if (e.gate_.move_keys.keyboard) out.devices.keyboard = e.seat_name(*target);
    if (e.gate_.move_keys.mouse) out.devices.mouse = e.seat_name(*target);
  }

  // What a move carries by default.
  out.travel = kr_api::Travel{s.travel.keyboard, s.travel.mouse, sound_travels, s.audio.mic,
                              s.monitor.follow};
  out.sound_follows = s.audio.sound_follows;

  // Screen edges and the computers the shared monitor knows.
  const edge::LayoutSources sources = e.layout_sources();
  out.edge = edge_view(e, sources);
  if (const auto& monitor = e.monitor_->shared()) {
    const auto* config = monitor->chosen();
    std::optional<std::string> own;
    if (config && config->own_input) own = parts.own_name;
    out.monitor_seats = edge::monitor_seat_names(sources, std::move(own));
  }

  // Where the next-computer chord would go: from the route's target, or, when only sound
  // travels, from the computer whose sound alone plays here (none yet).
  bool moves_input = s.travel.keyboard || s.travel.mouse;
  std::optional<bool> from_target;  // none: no next computer
  if (moves_input || (!sound_travels && s.monitor.follow)) {
    if (guest.state == guest::RouteState::Vacant) from_target = true;
  } else if (sound_travels) {
    from_target = false;
  }
  if (from_target) {
    std::optional<SeatId> current = *from_target && there ? target : std::nullopt;
    std::vector<gate::SeatChoice> seats = e.sorted_seats();
    auto next = gate::Target::next().resolve(seats, current);
    if (next.ok()) {
      out.next = next.value().is_home() ? parts.own_name : e.seat_name(next.value().seat());
    }
  }

  // This computer's own displays.
  if (e.displays_read_ && e.displays_read_->outcome.ok()) {
    const auto& displays = e.displays_read_->outcome.value().displays;
    out.laptop = std::any_of(displays.begin(), displays.end(),
                             [](const kr_core::layout::Display& d) { return d.builtin; });
  }

  out.locate.on = s.pointer.locate;
  out.unpaired = unpaired_views(e);
  return out;
}

}  // namespace korvaned::engine::requests
