// Another computer's pointer crossing onto this one at an edge: its scale, and what the crossing
// part is told; and, on the computer whose input crossed, the pointer leaving the other one.

#include <fmt/format.h>

#include "engine/dispatch.hpp"
#include "engine/edge/edge_part.hpp"
#include "engine/edge/guest_crossing.hpp"
#include "engine/engine.hpp"
#include "engine/guest/guest_part.hpp"
#include "engine/log_target.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_core/overload.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {
namespace {

namespace msg = kr_core::msg;
namespace layout = kr_core::layout;

}  // namespace

void Engine::refresh_crossing() {
  const auto& g = guest_route();
  namespace follow = dispatch::follow;
  // Nothing follows while no route stands here or before this computer's displays were read.
  std::optional<layout::Screens> own;
  dispatch::CrossingFollowers::tell_each(kr_core::Overload{
      [&](follow::Guest) {
        if (g.state == guest::RouteState::Vacant) return;
        own = handlers_.edges->own_screens();
        if (!own) return;
        const auto& peers = handlers_.edges->peer_displays();
        if (auto other = peers.find(g.seat); other != peers.end()) {
          const edge::PointerTravel travel{g.begin_flags.pointer_travels_accelerated(),
                                           g.pointer_on};
          auto choice = edge::pointer_scale(seat_name(g.seat), travel, own, other->second);
          if (choice.line) kr_rt::log::info(kTarget, *choice.line);
          handlers_.guest->set_pointer_scale(choice.mapping.scale);
        }
      },
      [&](follow::Crossing) {
        if (own) handlers_.crossing->refresh();
      },
  });
}

// --- the pointer leaving the other computer ------------------------------------------------------

void Engine::on_edge_out_message(const SeatId& sender, const msg::EdgeOut& out) {
  const bool there = std::holds_alternative<kr_core::gate::phase::Forwarding>(gate_.phase) &&
                     route_seat() == sender;
  if (handlers_.edges->on_edge_out(sender, out, there)) come_home(std::nullopt);
}

}  // namespace korvaned::engine
