#include <fmt/format.h>

#include <algorithm>

#include "engine/edge/edge_part.hpp"
#include "engine/edge/screen_layout.hpp"
#include "engine/engine.hpp"
#include "engine/features.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/sound/sound_part.hpp"
#include "kr_core/layout/geometry.hpp"
#include "kr_core/version.hpp"
#include "kr_link/quic/address.hpp"

namespace korvaned::engine {

// The status report: this computer, where keyboard and mouse are, what the parts show, the
// problems, the chords and what a switch carries.
kr_api::Status Engine::status() {
  const EngineParts& parts = parts_;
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
  const guest::GuestRoute& guest = guest_route();
  std::optional<SeatId> target = route_seat();
  auto name_or_none = [&](const std::optional<SeatId>& seat) -> std::optional<std::string> {
    if (!seat) return std::nullopt;
    return seat_name(*seat);
  };
  bool there = std::holds_alternative<kr_core::gate::phase::Forwarding>(gate_.phase) ||
               std::holds_alternative<kr_core::gate::phase::Reconnecting>(gate_.phase);
  if (guest.state != guest::RouteState::Vacant) {
    out.input = kr_api::InputView::Here{seat_name(guest.seat)};
  } else if (gate_home()) {
    out.input =
        kr_api::InputView::Home{gate_.guard_release.has_value() || gate_.guard_hold.has_value()};
  } else if (std::holds_alternative<kr_core::gate::phase::Returning>(gate_.phase)) {
    out.input = kr_api::InputView::Returning{name_or_none(target)};
  } else if (std::holds_alternative<kr_core::gate::phase::Forwarding>(gate_.phase)) {
    out.input = kr_api::InputView::There{name_or_none(target).value_or("")};
  } else if (std::holds_alternative<kr_core::gate::phase::Reconnecting>(gate_.phase)) {
    out.input = kr_api::InputView::Waiting{name_or_none(target).value_or("")};
  } else {
    out.input = kr_api::InputView::Moving{name_or_none(target).value_or("")};
  }

  // What the engine's parts show: the paired computers, pairing, capture, and the others that
  // answer for themselves; the sound among them.
  for (const auto& part : subsystems_) part->fill_status(out);

  // Problems, newest first; a notice for each sentence that has one.
  for (const std::string& text : problems_.texts()) {
    out.problems.push_back(text);
    if (const kr_api::Said* said = problems_.said(text)) out.said.emplace(text, *said);
  }

  // Chords.
  const kr_core::chord::Bindings& chords = parts.bindings;
  if (chords.next) out.chords.next = chords.next->to_text();
  if (chords.home) out.chords.home = chords.home->to_text();
  out.chords.panic = chords.panic.to_text();

  // Whether sound goes with a switch.
  const bool sound_travels = handlers_.sound->listen_where().travels();

  // Devices: keyboard and mouse are with the route's target while it stands.
  out.devices.keyboard = parts.own_name;
  out.devices.mouse = parts.own_name;
  if (there && target) {
    if (gate_.move_keys.keyboard) out.devices.keyboard = seat_name(*target);
    if (gate_.move_keys.mouse) out.devices.mouse = seat_name(*target);
  }

  // What a move carries by default.
  out.travel = kr_api::Travel{s.travel.keyboard, s.travel.mouse, sound_travels, s.audio.mic,
                              s.monitor.follow};
  out.sound_follows = s.audio.sound_follows;

  // Screen edges and the computers the shared monitor knows.
  const edge::LayoutSources sources = handlers_.edges->layout_sources();
  if (const auto& monitor = handlers_.monitor->shared()) {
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
    std::vector<kr_core::gate::SeatChoice> seats = sorted_seats();
    auto next = kr_core::gate::Target::next().resolve(seats, current);
    if (next.ok()) {
      out.next = next.value().is_home() ? parts.own_name : seat_name(next.value().seat());
    }
  }

  return out;
}

}  // namespace korvaned::engine
