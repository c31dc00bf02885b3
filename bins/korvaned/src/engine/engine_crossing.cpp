// Another computer's pointer crossing onto this one at an edge: the edge route it sends, the
// pointer's placing and scale, the watch of the ways back and its summary; and, on the computer
// whose input crossed, the pointer leaving the other one.

#include <fmt/format.h>

#include "engine/edge/side_extent.hpp"
#include "engine/engine.hpp"
#include "engine/log_target.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {
namespace {

namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

std::uint8_t firmness(msg::EdgeSpanKind kind) {
  return static_cast<std::uint8_t>(kind);
}

std::string way_out(const edge::WatchedSpan& s) {
  std::string kind = "ordinary";
  std::string more;
  if (s.kind == msg::EdgeSpanKind::Firm) {
    kind = "firm";
    more = ", 3 times over, held 400 ms";
  } else if (s.kind == msg::EdgeSpanKind::Corner) {
    kind = "corner";
    more = ", 5 times over, held 700 ms";
  }
  return fmt::format("{} edge {}..{} ({} push{})", layout::side_word(s.side), s.from, s.to, kind,
                     more);
}

}  // namespace

std::optional<layout::Screens> Engine::own_screens() const {
  if (!displays_read_ || !displays_read_->outcome.ok()) return std::nullopt;
  const auto& own = displays_read_->outcome.value();
  return layout::Screens{own.physical, own.displays};
}

void Engine::on_edge_route_message(const SeatId& sender, msg::EdgeRoute route) {
  const auto& g = guest_.route();
  const std::string name = seat_name(sender);
  if (g.state != guest::RouteState::Waiting || g.seat != sender || g.epoch != route.epoch ||
      !g.pointer_on) {
    kr_rt::log::info(
        kTarget, fmt::format("{} said where its pointer enters, for no route here; ignored", name));
    return;
  }
  if (!own_screens()) {
    kr_rt::log::info(kTarget,
                     fmt::format("{}'s pointer crossed at an edge, but this computer's displays "
                                 "are not known: its way back opens once they are read",
                                 name));
  }
  drop_exit_watch();
  edge_route_in_ = EdgeRouteIn{sender, std::move(route)};
  send_edges();
}

void Engine::drop_exit_watch() {
  exit_watch_.reset();
  push_out_.uninstall();
}

void Engine::send_edges() {
  const auto& g = guest_.route();
  if (exit_watch_ || !edge_route_in_ || g.state == guest::RouteState::Vacant) return;
  if (edge_route_in_->sender != g.seat || edge_route_in_->route.epoch != g.epoch) return;
  const auto own = own_screens();
  if (!own) return;
  auto plan = edge::plan_exits(edge_route_in_->route, *own);
  if (!plan) {
    kr_rt::log::info(kTarget, fmt::format("{}'s pointer would enter a display this computer "
                                          "does not show",
                                          seat_name(g.seat)));
    return;
  }
  ExitWatch w;
  w.seat = g.seat;
  w.epoch = g.epoch;
  w.push_px = edge::watch_push_px(parts_.settings.layout.push_px);
  edge::PushOutRoute out;
  out.epoch = g.epoch;
  out.push_px = static_cast<std::int32_t>(w.push_px);
  for (const auto& s : plan->spans) {
    out.exits.push_back({s.rect, s.from, s.to, s.side, firmness(s.kind), s.display});
  }
  out.hidden = plan->hidden;
  push_out_.install(std::move(out));
  w.plan = std::move(*plan);
  exit_watch_ = std::move(w);
}

void Engine::place_arriving_pointer() {
  const auto& g = guest_.route();
  if (!exit_watch_ || g.state != guest::RouteState::Active || exit_watch_->seat != g.seat ||
      exit_watch_->epoch != g.epoch || exit_watch_->placed) {
    return;
  }
  const std::uint64_t now = now_ms();
  ExitWatch& w = *exit_watch_;
  w.placed = true;
  w.arrived_at = now;
  w.quiet_until = kr_core::gate::add_ms(now, edge::kArrivalQuietMs);
  const auto& at = w.plan.entry;
  auto placed = parts_.injector->place_pointer(at.x, at.y, w.plan.visible);
  if (!placed) {
    kr_rt::log::warn(
        kTarget, fmt::format("the pointer could not be put where it crossed: {}", placed.error()));
    drop_exit_watch();
    return;
  }
  push_out_.placed(true, static_cast<std::uint8_t>(w.plan.entry_side), now);
  kr_rt::log::info(kTarget,
                   fmt::format("the other computer's pointer came in at {},{}", at.x, at.y));
}

void Engine::refresh_crossing() {
  auto& g = guest_.route();
  if (g.state == guest::RouteState::Vacant) return;
  const auto own = own_screens();
  if (!own) return;
  if (auto other = peer_displays_.find(g.seat); other != peer_displays_.end()) {
    {
      const edge::PointerTravel travel{g.begin_flags[0] != 0, g.pointer_on};
      auto choice = edge::pointer_scale(seat_name(g.seat), travel, own, other->second);
      if (choice.line) kr_rt::log::info(kTarget, *choice.line);
      g.pointer_scale = choice.mapping.scale;
      g.carry_x = 0;
      g.carry_y = 0;
    }
  }
  if (!exit_watch_) {
    send_edges();
    place_arriving_pointer();
  }
}

void Engine::pointer_moved(std::int32_t dx, std::int32_t dy) {
  if (!exit_watch_ || !exit_watch_->placed) return;
  const auto& g = guest_.route();
  std::optional<layout::PixelPoint> cursor;
  if (auto at = parts_.injector->cursor()) cursor = layout::PixelPoint{at->x, at->y};
  const std::uint64_t now = now_ms();
  const bool busy = !g.held.held.empty() || (now - g.last_key_down) < kBusyAfterKeyMs;
  auto out = push_out_.on_move(dx, dy, cursor, busy, now);
  if (!out) return;
  if (send(exit_watch_->seat, *out)) return;
  push_out_.sent(now);
  exit_watch_->edge_out_sent = true;
}

void Engine::exit_watch_step() {
  if (!exit_watch_) return;
  const auto& g = guest_.route();
  if (g.state != guest::RouteState::Vacant && g.seat == exit_watch_->seat &&
      g.epoch == exit_watch_->epoch) {
    return;
  }
  ExitWatch w = std::move(*exit_watch_);
  const auto counters = push_out_.counters();
  const auto last = push_out_.last_cursor();
  drop_exit_watch();
  if (!w.placed || w.edge_out_sent) return;
  std::string ways;
  for (const auto& s : w.plan.spans) {
    if (!ways.empty()) ways += ", ";
    ways += way_out(s);
  }
  if (ways.empty()) ways = "none";
  kr_rt::log::info(
      kTarget,
      fmt::format("{}'s pointer left this computer by another way than its edges: {}; the ways "
                  "out were {}; {} moves pushed at one, the longest push came to {} of the {} an "
                  "ordinary push takes; {} pushes far enough were refused while a key or button "
                  "was held here, and {} moves came in the quiet after it entered",
                  seat_name(w.seat),
                  last ? fmt::format("last at {},{}", last->x, last->y) : "never moved", ways,
                  counters.pushes, counters.largest, w.push_px, counters.held_back,
                  counters.ignored));
}

// --- the pointer leaving the other computer ------------------------------------------------------

void Engine::on_edge_out_message(const SeatId& sender, const msg::EdgeOut& out) {
  const std::string name = seat_name(sender);
  if (!route_layout_) {
    kr_rt::log::info(
        kTarget,
        fmt::format("{} said the pointer left it at an edge, for no route from one", name));
    return;
  }
  const auto* there = std::get_if<kr_core::gate::phase::Forwarding>(&gate_.phase);
  if (!there || route_seat() != sender || route_layout_->target != sender ||
      route_layout_->epoch != out.epoch) {
    kr_rt::log::info(
        kTarget, fmt::format("{} said the pointer left it at an edge, for another route", name));
    return;
  }
  const auto& snap = *route_layout_;
  const layout::Display* d = nullptr;
  for (const auto& display : snap.layout.placed[snap.index].screens.displays) {
    if (display.id == out.at.display) d = &display;
  }
  const layout::EdgeExit* exit = nullptr;
  std::int32_t position = 0;
  if (d != nullptr) {
    position = edge::edge_position(d->rect, out.at.side, out.at.along);
    exit = edge::exit_at(snap.exits, out.at.display, out.at.side, position);
  }
  if (exit == nullptr) {
    kr_rt::log::info(kTarget,
                     fmt::format("{} said the pointer left it at an edge where it has no exit; "
                                 "ignored",
                                 name));
    return;
  }
  const auto landing = exit->land(snap.layout.placed, position);
  if (!landing) return;
  const auto& seat = snap.layout.seats[landing->seat];
  const layout::Display* to = nullptr;
  for (const auto& display : snap.layout.placed[landing->seat].screens.displays) {
    if (display.id == landing->display) to = &display;
  }
  if (to == nullptr) return;
  if (!seat.here) {
    const auto [start, length] = edge::side_extent(to->rect, landing->side);
    const auto fraction = edge::along_fraction(landing->along - start, length);
    kr_rt::log::info(
        kTarget, fmt::format("the pointer was pushed across {}'s edge into {}{}, through this "
                             "computer",
                             name, seat_name(seat.id), exit->portal ? " through a portal" : ""));
    return cross_portal(seat.id, msg::EdgePoint{landing->display, landing->side, fraction},
                        exit->to_hidden);
  }
  const auto point = layout::entry_point(to->rect, landing->side, landing->along);
  arrival_point_ = ArrivalPoint{point, landing->side == exit->target_side
                                           ? std::optional<layout::Side>(landing->side)
                                           : std::nullopt};
  kr_rt::log::info(kTarget, fmt::format("the pointer was pushed back across {}'s edge{}", name,
                                        exit->portal ? " through a portal" : ""));
  come_home(std::nullopt);
}

bool Engine::note_input_home(std::uint64_t now, bool as_asked) {
  route_layout_.reset();
  // Every return counts as an arrival; its side is known only when the pointer is put back.
  arrival_ = edge::Arrival{now, std::nullopt};
  layout_moved();
  if (!arrival_point_) return false;
  const ArrivalPoint a = *arrival_point_;
  arrival_point_.reset();
  if (as_asked) {
    (void)parts_.capture->send(capture::PutBack{a.at.x, a.at.y});
    arrival_->side = a.side;
    arrival_->put_back = true;
  }
  return true;
}

}  // namespace korvaned::engine
