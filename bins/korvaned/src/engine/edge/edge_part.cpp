// Crossing at screen edges from this computer: the home watch the capture side gets, the pushes
// it reports, the move they start, the edges the target is told before input follows, and the
// pointer leaving the other computer on the way home.

#include "engine/edge/edge_part.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/edge/exit_watch.hpp"
#include "engine/edge/log_target.hpp"
#include "engine/edge/names.hpp"
#include "engine/edge/push_out.hpp"
#include "engine/edge/side_extent.hpp"
#include "engine/features.hpp"
#include "engine/guest/guest_route.hpp"
#include "engine/log_target.hpp"
#include "engine/monitor/monitor_handle.hpp"
#include "engine/ports/capture.hpp"
#include "engine/seat_entry.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_core/layout/geometry.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/log.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine {

std::uint32_t span_fraction(std::int64_t position, std::int64_t start, std::int64_t length) {
  const std::int64_t n = std::max<std::int64_t>(length, 1);
  const std::int64_t p = std::clamp<std::int64_t>(position - start, 0, n);
  return static_cast<std::uint32_t>((p * kEdgeUnits) / n);
}

bool display_differs(const kr_core::layout::Display& a, const kr_core::layout::Display& b) {
  return !(a == b);
}

}  // namespace korvaned::engine

namespace korvaned::engine::edge {
namespace {

namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

const layout::Display* display_of(const layout::Screens& screens, std::uint32_t id) {
  for (const auto& d : screens.displays) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

}  // namespace

Edges::Edges(Identity& who, Seats& seats, const GateView& gate_view, GateDriver& gate_driver,
             SettingsStore& settings, LinkSender& link, ProblemList& problems,
             const guest::GuestRoute& guest_route, const DeskNames& desk_names,
             monitor::MonitorHandle& monitor, std::shared_ptr<CaptureChannel> capture)
    : who_(who),
      seats_(seats),
      gate_view_(gate_view),
      gate_driver_(gate_driver),
      settings_(settings),
      link_(link),
      problems_(problems),
      guest_route_(guest_route),
      desk_names_(desk_names),
      monitor_(monitor),
      capture_(std::move(capture)) {}

// --- the shared monitor at the edges -----------------------------------------------------------

bool Edges::monitor_edge_applies(const ScreenLayout* built) const {
  const auto& gate = gate_view_.gate();
  const auto* returning = std::get_if<kr_core::gate::phase::Returning>(&gate.phase);
  const bool home_phase = std::holds_alternative<kr_core::gate::phase::Idle>(gate.phase) ||
                          (returning && !returning->queued);
  if (!home_phase || guest_route_.state != guest::RouteState::Vacant || gate_view_.stopping())
    return false;
  const auto& monitor = monitor_.shared();
  if (!monitor || !monitor->chosen() || monitor_.reads_busy()) return false;
  switch (monitor_.shows().kind) {
    case MonitorShows::Kind::Nobody:
      return true;
    case MonitorShows::Kind::Here:
      return false;
    case MonitorShows::Kind::Seat:
      break;
  }
  // A monitor that shows another seat leads on only when the layout holds this computer and a
  // display that shows the monitor.
  std::optional<ScreenLayout> own;
  if (!built) built = &own.emplace(build_layout());
  const ScreenLayout& layout = *built;
  if (!layout.index_of(SeatRef::this_computer())) return false;
  for (const auto& seat : layout.placed) {
    for (const auto& d : seat.screens.displays) {
      if (d.panel) return true;
    }
  }
  return false;
}

// --- the home watch ----------------------------------------------------------------------------

void Edges::home_watch_step() {
  const auto& gate = gate_view_.gate();
  const auto& settings = settings_.settings();
  const bool settled = std::holds_alternative<kr_core::gate::phase::Idle>(gate.phase) &&
                       !gate.guard_release && guest_route_.state == guest::RouteState::Vacant &&
                       !settings.layout.pause && !gate_view_.stopping();
  if (settled && home_watch_from_ == layout_generation_) return;
  std::optional<HomeWatch> watch;
  if (settled) {
    home_watch_from_ = layout_generation_;
    ++home_watch_compositions_;
    ScreenLayout layout = build_layout();
    bool monitor_rows = false;
    if (monitor_edge_applies(&layout)) {
      const auto& monitor = monitor_.shared();
      const auto* config = monitor ? monitor->chosen() : nullptr;
      monitor_rows = config && config->own_input;
    }
    const auto& l = settings.layout;
    watch = compose_home_watch(std::move(layout), l.push_px, l.corner_px, monitor_rows, arrival_);
  }
  if (!settled) home_watch_from_.reset();
  if (!watch) {
    if (home_watch_) {
      home_watch_.reset();
      (void)capture_->send(capture::StopEdges{});
    }
    return;
  }
  if (home_watch_ && !watch_changed(home_watch_->record, watch->record)) {
    // Geometry alone: the capture side keeps what it has.
    watch->record.watch_id = home_watch_->record.watch_id;
    home_watch_ = std::move(watch);
    return;
  }
  watch->record.watch_id = ++home_watch_serial_;
  edge_watch_problem_.reset();
  (void)capture_->send(capture::WatchEdges{watch->record});
  home_watch_ = std::move(watch);
}

// --- a push past an edge -----------------------------------------------------------------------

void Edges::on_edge_push(const kr_input::EdgePushEvent& push) {
  if (!std::holds_alternative<kr_core::gate::phase::Idle>(gate_view_.gate().phase) ||
      !home_watch_ || push.watch_id != home_watch_->record.watch_id) {
    return;
  }
  const HomeWatch& w = *home_watch_;
  const std::uint64_t now = who_.now();
  if (push.portal < w.layout_rows) {
    const auto& exit = w.exits[push.portal];
    const auto landing = exit.land(w.layout.placed, static_cast<std::int32_t>(push.along));
    if (!landing || landing->seat == w.own) return;
    const auto& seat = w.layout.seats[landing->seat];
    if (seat.here) return;
    const auto* d = display_of(w.layout.placed[landing->seat].screens, landing->display);
    if (d == nullptr) return;
    const auto [start, length] = side_extent(d->rect, landing->side);
    const std::uint32_t fraction = along_fraction(landing->along - start, length);
    const bool monitor = exit.to_hidden;
    kr_rt::log::info(kEdgeTarget,
                     fmt::format("the pointer was pushed past this computer's edge into {}{}{}",
                                 who_.seat_name(seat.id), exit.portal ? " through a portal" : "",
                                 monitor ? ", the monitor with it" : ""));
    return cross_portal(seat.id, msg::EdgePoint{landing->display, landing->side, fraction},
                        monitor);
  }
  if (push.portal >= w.exits.size() || !monitor_edge_applies()) return;
  if (edge_read_at_ && now - *edge_read_at_ < kEdgeReadSpacingMs) return;
  if (monitor_.read_at_edge_push(now)) edge_read_at_ = now;
}

std::optional<std::uint8_t> Edges::monitor_input_for(std::string_view name) const {
  const auto& monitor = monitor_.shared();
  if (!monitor) return std::nullopt;
  if (auto parsed = kr_core::id::SeatName::parse(name); parsed.ok()) {
    auto it = monitor->inputs.find(parsed.value());
    if (it != monitor->inputs.end()) return it->second;
  }
  if (const auto* config = monitor->chosen()) {
    for (const auto& peer : config->peers) {
      if (peer.confirmed && same_name_any_case(peer.name, name)) return peer.input;
    }
  }
  return std::nullopt;
}

void Edges::cross_portal(const SeatId& target, const msg::EdgePoint& point, bool monitor) {
  if (gate_view_.stopping() || guest_route_.state != guest::RouteState::Vacant) return;
  const SeatEntry* entry = seats_.connected_entry(target);
  if (entry == nullptr || !entry->has(features::kEdges)) return;
  const std::uint64_t now = who_.now();
  if (auto held = edge_hold_off_.find(target); held != edge_hold_off_.end() && now < held->second) {
    return;
  }
  const std::string name = who_.seat_name(target);
  const auto& settings = settings_.settings();
  for (const auto& paused : settings.keys.paused) {
    if (paused.view() == name) return;
  }
  kr_core::gate::Move move;
  move.seat = target;
  move.keyboard = settings.travel.keyboard;
  move.mouse = true;
  if (monitor) {
    const auto& shared = monitor_.shared();
    const auto* config = shared ? shared->chosen() : nullptr;
    const auto input = monitor_input_for(name);
    if (!config || !config->own_input || !input) {
      const std::string why =
          input || !config
              ? "the picture cannot go there"
              : fmt::format("{} has no input on the monitor (Settings, Monitor)", name);
      kr_rt::log::info(kEdgeTarget,
                       fmt::format("the pointer was pushed toward {}, which shows only on the "
                                   "shared monitor, and {}: nothing moves",
                                   name, why));
      edge_hold_off_[target] = kr_core::gate::add_ms(now, kEdgeHoldOffMs);
      return;
    }
    if (*input == *config->own_input) {
      // Switching to the input that shows this computer would leave the target without a
      // picture: the setup is wrong, and the user is told so.
      kr_rt::log::warn(kEdgeTarget,
                       fmt::format("nothing moved at the edge to {}: the monitor config puts {} "
                                   "on input {}, the input of this computer: correct one of them "
                                   "in Settings, Monitor",
                                   name, name, *input));
      edge_hold_off_[target] = kr_core::gate::add_ms(now, kEdgeHoldOffMs);
      return;
    }
    const std::uint64_t settle = monitor_.settle_ms();
    move.settle = kr_core::gate::SettleTime{settle / 1000,
                                            static_cast<std::uint32_t>((settle % 1000) * 1000000)};
    move.monitor_input = *config->own_input;
    move.target_input = *input;
  }
  pending_edge_entry_ = EdgeEntry{target, point};
  gate_driver_.feed_gate(kr_core::gate::event::Move{move});
}

void Edges::move_failed(const SeatId& seat, std::uint64_t now) {
  if (pending_edge_entry_ && pending_edge_entry_->target == seat) {
    edge_hold_off_[seat] = now + kEdgeHoldOffMs;
    pending_edge_entry_.reset();
  }
}

// --- the edges the target is told --------------------------------------------------------------

void Edges::send_edge_route(const SeatId& target, std::uint64_t epoch) {
  if (!pending_edge_entry_ || pending_edge_entry_->target != target) return;
  const msg::EdgePoint entry = pending_edge_entry_->point;
  pending_edge_entry_.reset();
  const ScreenLayout built = build_layout();
  const auto index = built.index_of(SeatRef::peer(target));
  if (!index) return;
  const auto& screens = built.placed[*index].screens;
  msg::EdgeRoute route;
  route.epoch = epoch;
  route.entry = entry;
  const auto corner = watch_corner_px(settings_.settings().layout.corner_px);
  auto exits = layout::edge_exits(built.placed, *index, built.monitor_shows, corner, built.portals);
  for (const auto& exit : exits) {
    if (route.exits.size() >= kMaxEdgeSpans) break;
    const auto& toward = built.seats[exit.seat];
    if (!toward.here) {
      const SeatEntry* s = seats_.connected_entry(toward.id);
      if (s == nullptr || !s->has(features::kEdges)) continue;
      if (exit.to_hidden && !monitor_input_for(who_.seat_name(toward.id))) continue;
    }
    const auto* d = display_of(screens, exit.display);
    if (d == nullptr) continue;
    const auto [start, length] = side_extent(d->rect, exit.side);
    route.exits.push_back(msg::EdgeSpan{exit.display, span_fraction(exit.from, start, length),
                                        span_fraction(exit.to, start, length), exit.side,
                                        exit.kind()});
  }
  for (std::uint32_t id : layout::hidden_displays(built.placed, *index, built.monitor_shows)) {
    if (route.hidden.size() >= kMaxHiddenDisplays) break;
    route.hidden.push_back(id);
  }
  auto sent = link_.send(target, route);
  if (!sent.ok()) {
    kr_rt::log::warn(kTarget, fmt::format("where the pointer enters could not be sent: {}",
                                          sent.error().message()));
    return;
  }
  edge_route_sent_ = EdgeRouteSent{target, std::move(route)};
  route_layout_ = RouteLayout{target, epoch, built, *index, std::move(exits)};
}

// --- the pointer leaving the other computer ------------------------------------------------------

bool Edges::on_edge_out(const SeatId& sender, const msg::EdgeOut& out, bool route_there) {
  const std::string name = who_.seat_name(sender);
  if (!route_layout_) {
    kr_rt::log::info(
        kTarget,
        fmt::format("{} said the pointer left it at an edge, for no route from one", name));
    return false;
  }
  if (!route_there || route_layout_->target != sender || route_layout_->epoch != out.epoch) {
    kr_rt::log::info(
        kTarget, fmt::format("{} said the pointer left it at an edge, for another route", name));
    return false;
  }
  const auto& snap = *route_layout_;
  const layout::Display* d = nullptr;
  for (const auto& display : snap.layout.placed[snap.index].screens.displays) {
    if (display.id == out.at.display) d = &display;
  }
  const layout::EdgeExit* exit = nullptr;
  std::int32_t position = 0;
  if (d != nullptr) {
    position = edge_position(d->rect, out.at.side, out.at.along);
    exit = exit_at(snap.exits, out.at.display, out.at.side, position);
  }
  if (exit == nullptr) {
    kr_rt::log::info(kTarget,
                     fmt::format("{} said the pointer left it at an edge where it has no exit; "
                                 "ignored",
                                 name));
    return false;
  }
  const auto landing = exit->land(snap.layout.placed, position);
  if (!landing) return false;
  const auto& seat = snap.layout.seats[landing->seat];
  const layout::Display* to = nullptr;
  for (const auto& display : snap.layout.placed[landing->seat].screens.displays) {
    if (display.id == landing->display) to = &display;
  }
  if (to == nullptr) return false;
  if (!seat.here) {
    const auto [start, length] = side_extent(to->rect, landing->side);
    const auto fraction = along_fraction(landing->along - start, length);
    kr_rt::log::info(
        kTarget,
        fmt::format("the pointer was pushed across {}'s edge into {}{}, through this "
                    "computer",
                    name, who_.seat_name(seat.id), exit->portal ? " through a portal" : ""));
    cross_portal(seat.id, msg::EdgePoint{landing->display, landing->side, fraction},
                 exit->to_hidden);
    return false;
  }
  const auto point = layout::entry_point(to->rect, landing->side, landing->along);
  arrival_point_ = ArrivalPoint{point, landing->side == exit->target_side
                                           ? std::optional<layout::Side>(landing->side)
                                           : std::nullopt};
  kr_rt::log::info(kTarget, fmt::format("the pointer was pushed back across {}'s edge{}", name,
                                        exit->portal ? " through a portal" : ""));
  return true;
}

bool Edges::note_input_home(std::uint64_t now, bool as_asked) {
  route_layout_.reset();
  // Every return counts as an arrival; its side is known only when the pointer is put back.
  arrival_ = Arrival{now, std::nullopt};
  layout_moved();
  if (!arrival_point_) return false;
  const ArrivalPoint a = *arrival_point_;
  arrival_point_.reset();
  if (as_asked) {
    (void)capture_->send(capture::PutBack{a.at.x, a.at.y});
    arrival_->side = a.side;
    arrival_->put_back = true;
  }
  return true;
}

}  // namespace korvaned::engine::edge
