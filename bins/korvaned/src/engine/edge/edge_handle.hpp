#pragma once
// What the engine's gate driver, route and link code ask of the edges and layout part and tell
// it. Kept apart from the part's own header so that the engine's files that only ask these few
// things do not build again when the part changes.

#include <cstdint>
#include <map>
#include <optional>

#include "kr_core/id.hpp"
#include "kr_core/layout/screens.hpp"

namespace kr_core::msg {
struct EdgeOut;
}
namespace kr_input {
struct EdgePushEvent;
}

namespace korvaned::engine::edge {

struct LayoutSources;

class EdgeHandle {
 public:
  virtual ~EdgeHandle() = default;

  // Something the screen layout is built from may have changed: the home watch is composed
  // again at the next step. Cheap; call it whenever in doubt.
  virtual void layout_moved() = 0;
  // What the screen layout is built from as it stands now.
  virtual LayoutSources layout_sources() const = 0;
  // Whether an edge may lead into the shared monitor now, as the layout and the moves stand.
  virtual bool edges_lead_into_monitor() const = 0;
  // Rebuilds this computer's display list as the layout shows it; a changed list is logged, and
  // told to every computer that crosses at edges.
  virtual void refresh_own_displays() = 0;
  // This computer's displays as last read; none until they were read.
  virtual std::optional<kr_core::layout::Screens> own_screens() const = 0;
  // The last display list each paired computer told.
  virtual const std::map<kr_core::id::SeatId, kr_core::layout::Screens>& peer_displays() const = 0;
  // A computer that crosses at edges came up: it is told this computer's display list, when
  // there is one.
  virtual void peer_up(const kr_core::id::SeatId& seat) = 0;

  // The home watch the capture side gets, composed again when what the layout reads moved; the
  // engine's step runs it in its place.
  virtual void home_watch_step() = 0;
  // The capture side reports a push past a watched edge.
  virtual void on_edge_push(const kr_input::EdgePushEvent& push) = 0;
  // An Activate goes to `target` for the move of `epoch`: a move that began at an edge tells it
  // the edges first.
  virtual void send_edge_route(const kr_core::id::SeatId& target, std::uint64_t epoch) = 0;
  // The move to `seat` failed at `now`: when it began at an edge, that seat's edge is held off.
  virtual void move_failed(const kr_core::id::SeatId& seat, std::uint64_t now) = 0;
  // The computer input is on (`route_there`: the route stands there) says the pointer left it
  // at an edge; true when input is to come home with the pointer put back.
  virtual bool on_edge_out(const kr_core::id::SeatId& sender, const kr_core::msg::EdgeOut& out,
                           bool route_there) = 0;
  // Records that keyboard and mouse came home and takes a pending put-back of the pointer, which
  // goes to capture when the route ended as asked; true when one was pending.
  virtual bool note_input_home(std::uint64_t now, bool as_asked) = 0;
};

}  // namespace korvaned::engine::edge
