// Another computer's pointer crossing onto this one at an edge: its scale, and what the crossing
// part is told; and, on the computer whose input crossed, the pointer leaving the other one.

#include <fmt/format.h>

#include "engine/edge/guest_crossing.hpp"
#include "engine/edge/side_extent.hpp"
#include "engine/engine.hpp"
#include "engine/log_target.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {
namespace {

namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

}  // namespace

std::optional<layout::Screens> Engine::own_screens() const {
  if (!displays_read_ || !displays_read_->outcome.ok()) return std::nullopt;
  const auto& own = displays_read_->outcome.value();
  return layout::Screens{own.physical, own.displays};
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
  crossing_->refresh();
}

void Engine::pointer_moved(std::int32_t dx, std::int32_t dy) {
  crossing_->pointer_moved(dx, dy);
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
