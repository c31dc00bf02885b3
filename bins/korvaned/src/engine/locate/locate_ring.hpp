#pragma once
// The locate ring as a part of the engine: its set-up on the input side and the state file's note
// that it was set up once, the ring shown when keyboard and mouse came home or the mouse was
// shaken at home, the shake watch capture is told, the request that turns it on or off and the
// status's member.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/requests/done.hpp"
#include "engine/subsystem.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::engine {
class CaptureChannel;
class RingInput;
namespace monitor {
class MonitorHandle;
}
}  // namespace korvaned::engine

namespace korvaned::engine::locate {

// What the ring is built with.
struct RingParts {
  // The input side's ring; absent: there is none.
  std::shared_ptr<RingInput> ring;
  // Whether the state file says the ring was set up once.
  bool turned_on = false;
  // Capture, which is told whether to report shakes.
  std::shared_ptr<CaptureChannel> capture;
  // The worker queue the ring's set-up reports to, and the data folder of the state file.
  std::optional<kr_rt::Sender<WorkerEvent>> worker_tx;
  std::optional<std::filesystem::path> data_dir;
};

// The ring around the pointer. It reads how long the shared monitor takes to settle through the
// monitor part's handle. Runs on the engine task only.
class LocateRing final : public Subsystem {
 public:
  LocateRing(const GateView& gate_view, SettingsStore& settings,
             const guest::GuestRoute& guest_route, monitor::MonitorHandle& monitor,
             RingParts parts);

  // Takes the input side's report that it set the ring up.
  bool on_worker_event(WorkerEvent& event) override;
  // The ring timer.
  std::optional<std::uint64_t> deadline() const override;
  // Turns the ring on or off.
  bool answer(kr_api::RequestItem& item) override;
  // Whether the ring is on.
  void fill_status(kr_api::Status& out) override;

  // What the engine tells it in its own order: set the ring up (at start), show it (for an
  // arrival, or a shake) unless it is off or game mode is on, a route ended (whether it had
  // switched the monitor is taken from the monitor part), keyboard and mouse came home (`asked`:
  // as asked, with no pointer put back), and the ring timer and the shake watch at `now`, in their
  // place in the engine's step.
  void set_up();
  void show(bool arrival);
  void route_ended();
  void came_home(bool asked, std::uint64_t now);
  void step_ring(std::uint64_t now);

  // Whether the ring was set up once; when it shows because keyboard and mouse came home, none
  // while not armed.
  bool turned_on() const { return turned_on_; }
  const std::optional<std::uint64_t>& timer() const { return timer_ms_; }

 private:
  void turn(bool on, requests::Answer answer);
  bool at_home() const;

  const GateView& gate_view_;
  SettingsStore& settings_;
  const guest::GuestRoute& guest_route_;
  monitor::MonitorHandle& monitor_;
  std::shared_ptr<RingInput> ring_;
  std::shared_ptr<CaptureChannel> capture_;
  std::optional<kr_rt::Sender<WorkerEvent>> worker_tx_;
  std::optional<std::filesystem::path> data_dir_;
  bool turned_on_ = false;
  // The ring timer, whether the ending route had switched the monitor (so the ring waits for it
  // to settle) and the shake-watch flag capture was last told.
  std::optional<std::uint64_t> timer_ms_;
  bool settles_ = false;
  bool shake_watch_sent_ = false;
};

}  // namespace korvaned::engine::locate
