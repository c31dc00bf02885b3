#pragma once
// Edges and layout on this computer's side as a part of the engine: the screen layout and what it
// is built from (this computer's displays, the lists paired computers tell), the home watch the
// capture side gets, the moves that pushes past an edge start, the edges a target is told, the
// pointer put back when input comes home across an edge, the layout requests and the status's
// edges.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/edge/edge_handle.hpp"
#include "engine/edge/edge_spans.hpp"
#include "engine/edge/home_watch.hpp"
#include "engine/edge/screen_layout.hpp"
#include "engine/requests/done.hpp"
#include "engine/subsystem.hpp"
#include "kr_api/response.hpp"
#include "kr_core/layout/edge_exit.hpp"
#include "kr_core/msg/control_message.hpp"

namespace korvaned::engine {
class CaptureChannel;
namespace monitor {
class MonitorHandle;
}
}  // namespace korvaned::engine

namespace korvaned::engine::edge {

using kr_core::id::SeatId;

// The edge route last told to a target.
struct EdgeRouteSent {
  SeatId target;
  kr_core::msg::EdgeRoute route;
};

// Edges and layout from this computer's side. It reads the shared monitor through the monitor
// part's handle and tells the capture side what to watch. Runs on the engine task only.
class Edges final : public Subsystem, public EdgeHandle, public LayoutView, public MonitorLayout {
 public:
  Edges(Identity& who, Seats& seats, const GateView& gate_view, GateDriver& gate_driver,
        SettingsStore& settings, LinkSender& link, ProblemList& problems,
        const guest::GuestRoute& guest_route, const DeskNames& desk_names,
        monitor::MonitorHandle& monitor, std::shared_ptr<CaptureChannel> capture);

  // Takes the display lists paired computers tell.
  bool on_peer_message(const SeatId& sender, const kr_core::msg::ControlMessage& message) override;
  // Takes this computer's display readings and the edge watch's problems.
  bool on_worker_event(WorkerEvent& event) override;
  // The layout, displays and edge-pause requests.
  bool answer(kr_api::RequestItem& item) override;
  // The status's edges and whether this computer has a built-in display.
  void fill_status(kr_api::Status& out) override;

  // EdgeHandle.
  void layout_moved() override { ++layout_generation_; }
  LayoutSources layout_sources() const override;
  bool edges_lead_into_monitor() const override { return monitor_edge_applies(); }
  void refresh_own_displays() override;
  std::optional<kr_core::layout::Screens> own_screens() const override;
  const std::map<SeatId, kr_core::layout::Screens>& peer_displays() const override {
    return peer_displays_;
  }
  void peer_up(const SeatId& seat) override;
  void home_watch_step() override;
  void on_edge_push(const kr_input::EdgePushEvent& push) override;
  void send_edge_route(const SeatId& target, std::uint64_t epoch) override;
  void move_failed(const SeatId& seat, std::uint64_t now) override;
  bool on_edge_out(const SeatId& sender, const kr_core::msg::EdgeOut& out,
                   bool route_there) override;
  bool note_input_home(std::uint64_t now, bool as_asked) override;

  // The screen layout as it stands now.
  ScreenLayout build_layout() const;
  // `built`: the layout when the caller built it already, else built here when needed.
  bool monitor_edge_applies(const ScreenLayout* built = nullptr) const;
  // Starts a move to `target` entering at `point`; `monitor`: the shared monitor's picture goes
  // along.
  void cross_portal(const SeatId& target, const kr_core::msg::EdgePoint& point, bool monitor);

  // This computer's display list as the layout shows it; none until its displays were read.
  const std::optional<kr_core::layout::Screens>& own_layout() const { return own_layout_; }
  // The home watch last sent to the capture side, and how many were sent.
  const std::optional<HomeWatch>& home_watch() const { return home_watch_; }
  std::uint32_t home_watch_serial() const { return home_watch_serial_; }
  // How many times the home watch was composed from a built layout, and the generation of what
  // the layout reads.
  std::uint64_t home_watch_compositions() const { return home_watch_compositions_; }
  std::uint64_t layout_generation() const { return layout_generation_; }
  const std::optional<EdgeRouteSent>& edge_route_sent() const { return edge_route_sent_; }
  const std::map<SeatId, std::uint64_t>& edge_hold_off() const { return edge_hold_off_; }

  // This computer's displays as the layout shows them: the shared monitor's display carries the
  // text of how it was chosen, by its key or by hand.
  static std::optional<kr_core::layout::Screens> own_layout_displays(const LayoutSources& sources);

 private:
  void on_displays_message(const SeatId& sender, const kr_core::msg::Displays& message);
  std::optional<std::uint8_t> monitor_input_for(std::string_view name) const;

  // The layout requests: a new layout, the pause of crossing at edges, the shared monitor marked
  // by hand, with their checks and saves at the save's turn, and the answers that show the
  // layout and every computer's displays.
  bool own_or_paired(std::string_view name) const;
  void apply_layout(const kr_api::LayoutSet& set, requests::Answer answer);
  void edge_pause(bool paused, requests::Answer answer);
  void mark_shared(const kr_api::Request::LayoutMarkShared& request, requests::Answer answer);
  requests::ArmTurn layout_turn(const kr_api::LayoutSet& set, const requests::Answer& answer);
  requests::ArmTurn mark_turn(const kr_api::Request::LayoutMarkShared& request,
                              const requests::Answer& answer);
  std::vector<kr_api::LayoutSeat> layout_seats();
  kr_api::LayoutView layout_view();
  // The status's screen edges: whether this computer is placed, whether the edges are watched,
  // and the first problem that keeps them from working.
  kr_api::EdgeView edge_view(const LayoutSources& sources);

  Identity& who_;
  Seats& seats_;
  const GateView& gate_view_;
  GateDriver& gate_driver_;
  SettingsStore& settings_;
  LinkSender& link_;
  ProblemList& problems_;
  const guest::GuestRoute& guest_route_;
  const DeskNames& desk_names_;
  monitor::MonitorHandle& monitor_;
  std::shared_ptr<CaptureChannel> capture_;
  // The last edge-watch problem; the last display reading, and this computer's display list
  // built from it.
  std::optional<std::string> edge_watch_problem_;
  std::optional<worker::DisplayList> displays_read_;
  std::optional<kr_core::layout::Screens> own_layout_;
  // The last display list each paired computer told.
  std::map<SeatId, kr_core::layout::Screens> peer_displays_;
  // The home watch: the last one sent, the count, how input last came home, and whether the last
  // route ended without the pointer put back at its crossing.
  std::optional<HomeWatch> home_watch_;
  std::uint32_t home_watch_serial_ = 0;
  std::optional<Arrival> arrival_;
  // Bumped by every change to what the layout reads; the home watch is composed again only
  // when it moved since `home_watch_from_`, the generation it was last composed from (none
  // while there is no watch to keep).
  std::uint64_t layout_generation_ = 1;
  std::optional<std::uint64_t> home_watch_from_;
  std::uint64_t home_watch_compositions_ = 0;
  // Edge moves: the entry of the move under way, seats held off, the last route told, and when
  // an edge push last asked the monitor's input.
  struct EdgeEntry {
    SeatId target;
    kr_core::msg::EdgePoint point;
  };
  std::optional<EdgeEntry> pending_edge_entry_;
  std::map<SeatId, std::uint64_t> edge_hold_off_;
  std::optional<EdgeRouteSent> edge_route_sent_;
  std::optional<std::uint64_t> edge_read_at_;
  // The layout a route that began at an edge was made with: the target's exits.
  struct RouteLayout {
    SeatId target;
    std::uint64_t epoch = 0;
    ScreenLayout layout;
    std::size_t index = 0;
    std::vector<kr_core::layout::EdgeExit> exits;
  };
  std::optional<RouteLayout> route_layout_;
  // Where the pointer is put back when input comes home across an edge.
  struct ArrivalPoint {
    kr_core::layout::PixelPoint at;
    std::optional<kr_core::layout::Side> side;
  };
  std::optional<ArrivalPoint> arrival_point_;
};

}  // namespace korvaned::engine::edge
