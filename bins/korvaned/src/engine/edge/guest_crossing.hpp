#pragma once
// Another computer's pointer crossing onto this one at an edge: the edge route that computer
// sends, the pointer's placing where it crossed, the watch of this computer's ways back and its
// summary once the route is over.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/edge/exit_watch.hpp"
#include "engine/edge/push_out.hpp"
#include "engine/ports/injector.hpp"
#include "engine/subsystem.hpp"
#include "kr_core/msg/control_message.hpp"

namespace korvaned::engine::edge {

// Keys typed this lately make the pointer's pushes at an edge not count.
inline constexpr std::uint64_t kBusyAfterKeyMs = 400;

class GuestCrossing final : public Subsystem {
 public:
  // The watch of this computer's ways back while another computer's pointer is here.
  struct Watch {
    ExitPlan plan;
    kr_core::id::SeatId seat;
    std::uint64_t epoch = 0;
    std::uint32_t push_px = 0;
    bool placed = false;
    std::uint64_t arrived_at = 0;
    std::uint64_t quiet_until = 0;
    bool edge_out_sent = false;
  };

  GuestCrossing(Identity& who, SettingsStore& settings, LinkSender& link,
                const guest::GuestRoute& guest_route, const LayoutView& layout,
                std::shared_ptr<Injector> injector);

  // Takes the edge route of the computer whose input waits to come here.
  bool on_peer_message(const kr_core::id::SeatId& sender,
                       const kr_core::msg::ControlMessage& message) override;
  // Sums up the watch of a route that is over, then places the pointer of one now active.
  void step(std::uint64_t now) override;
  // Puts the arriving pointer where it crossed, once its route is active; once per watch.
  void place();
  // This computer's displays or the layout changed: a watch still missing is set up, and its
  // pointer placed when the route is active.
  void refresh();
  // The other computer's pointer moved here: a push on past an exit tells that computer.
  void pointer_moved(std::int32_t dx, std::int32_t dy);
  const std::optional<Watch>& watch() const { return watch_; }
  // Whether route `epoch` of `seat` came here across an edge: its edge route was taken.
  bool crossed_at_edge(const kr_core::id::SeatId& seat, std::uint64_t epoch) const {
    return route_in_ && route_in_->sender == seat && route_in_->route.epoch == epoch;
  }

 private:
  void set_up();
  void drop();
  void sum_up();

  struct RouteIn {
    kr_core::id::SeatId sender;
    kr_core::msg::EdgeRoute route;
  };
  Identity& who_;
  SettingsStore& settings_;
  LinkSender& link_;
  const guest::GuestRoute& guest_route_;
  const LayoutView& layout_;
  std::shared_ptr<Injector> injector_;
  std::optional<RouteIn> route_in_;
  std::optional<Watch> watch_;
  PushOut push_out_;
};

}  // namespace korvaned::engine::edge
