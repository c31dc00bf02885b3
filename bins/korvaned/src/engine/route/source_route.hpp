#pragma once
// The source end of a route from this computer to another: the capture lease and the watch on
// the gate word's generation, the pointer route with its keys, gestures and pointer state, the
// pointer's pace, the capture keys and the capture side's own reports.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "engine/pace_timer.hpp"
#include "engine/pointer_pace.hpp"
#include "engine/ports/capture.hpp"
#include "engine/route/pointer_route.hpp"
#include "engine/subsystem.hpp"
#include "kr_api/status.hpp"
#include "kr_core/bindings.hpp"
#include "kr_core/gate/command.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_core/key_settings.hpp"
#include "kr_core/platform.hpp"
#include "kr_rt/clock.hpp"

namespace korvaned::engine::route {

// While capture is held, its lease is renewed this often.
inline constexpr std::uint64_t kLeaseRenewMs = 20;
// A gate word whose generation left the route's this long ends the route.
inline constexpr std::uint64_t kCaptureMismatchMs = 10;

// What the source route is built from: the engine clock, the gate word and the capture side it
// holds, the pointer's totals, the power source, the pace thread and the key setup.
struct SourceParts {
  std::shared_ptr<const kr_rt::Clock> clock;
  std::shared_ptr<kr_core::gate::GateWord> gate_word;
  std::shared_ptr<CaptureChannel> capture;
  std::shared_ptr<CaptureCells> cells;
  std::shared_ptr<PointerCell> pointer;
  // 1 mains, 2 battery, anything else not known.
  std::shared_ptr<std::atomic<std::uint8_t>> power;
  std::optional<kr_rt::Sender<std::uint64_t>> pace_thread;
  kr_core::chord::Bindings bindings;
  kr_core::Platform own_platform = kr_core::Platform::Linux;
  kr_core::chord::OtherOsMode other_os = kr_core::chord::OtherOsMode::ctrl_cmd;
};

// What a route message sent changed about the route's keys: none, the route became active at
// its target, or the target let go of its keys.
enum class RouteKeys : std::uint8_t { Same, Activated, LetGo };

// Holds capture while keyboard and mouse are away, forwards what capture reads to the route's
// target, and hands what capture reports on to the gate through the gate driver.
class SourceRoute final : public Subsystem, public LinkTimes, private PointerOutlet {
 public:
  SourceRoute(Identity& who, Seats& seats, const GateView& gate_view, GateDriver& gate_driver,
              SettingsStore& settings, LinkSender& link, ProblemList& problems, SourceParts parts);

  // Capture's start and answers to the key check and the health probe.
  bool on_worker_event(WorkerEvent& event) override;
  // The capture lease's renewal and the generation watch's grace.
  std::optional<std::uint64_t> deadline() const override;
  // The capture member of the status report, and the pointer this computer sends among its
  // latency figures.
  void fill_status(kr_api::Status& out) override;

  // The engine's step calls these in its own order. Renews the capture lease while capture is
  // held; ends the route when the gate word left its generation without a word from capture.
  void renew_lease(std::uint64_t now);
  void watch_generation(std::uint64_t now);
  // Chooses the pointer's pace for the route as it stands; again only when what it is chosen
  // for changed.
  void choose_pace();
  void watch_pace_inputs();
  // After a ping to `pinged`: the last pointer state once more, in case it was lost.
  void repeat_state(const kr_core::id::SeatId& pinged);
  // Sends the pointer's state while input is on the other computer.
  void send_state(std::uint64_t now);
  // Tells capture the chords to watch, the target's panic chord among them, when they changed.
  void update_capture_keys();

  // The gate driver's calls: a route begins at the gate word's `generation` or ends (its figures
  // logged), capture begins with or without this computer's acceleration, a route message went
  // to `send.to`.
  void begin(const kr_core::id::SeatId& target, kr_core::gate::Generation generation);
  void end();
  void forget_mismatch() { capture_mismatch_since_.reset(); }
  void set_accelerated(bool accelerated);
  RouteKeys on_route_sent(const kr_core::gate::command::Send& send);
  // A route ping went to `to` (`seq`), or its answer came back.
  void note_ping(const kr_core::id::SeatId& to, std::uint32_t seq);
  void ping_answered(const kr_core::id::SeatId& from, std::uint32_t seq, std::uint16_t wait_p50,
                     std::uint16_t wait_p99, std::optional<bool> on_battery);
  // Keys and gestures read by capture; a key forwarded at `now`.
  void forward_key(const kr_input::KeyEvent& key, std::uint64_t now);
  void forward_gesture(const kr_input::GestureEvent& gesture);
  // Capture's reports on the lease, the guard, itself and the screen lock; false for another
  // kind, which the engine takes.
  bool on_capture_report(const CaptureMessage& message);
  // Whether this computer runs on battery.
  bool on_battery() const;
  // How the loop's fallback wake-ups start.
  void set_pace_fallback(PaceTimer::Fallback fallback) {
    pace_timer_.set_fallback(std::move(fallback));
  }

  const std::optional<PointerRoute>& pointer_route() const { return pointer_route_; }
  // Half the median round trip of the pings of the route standing, or else of the last one,
  // when it goes to `seat`.
  std::optional<std::uint32_t> link_us_to(const kr_core::id::SeatId& seat) const override;
  PaceTimer& pace_timer() { return pace_timer_; }
  PaceReason pace_reason() const { return pace_reason_; }
  // The verdict on whether the link to the route's peer is steady, with its peer and time.
  const std::optional<PaceVerdict>& pace_verdict() const { return pace_verdict_; }
  // Why capture last failed or stopped.
  const std::optional<std::string>& capture_stop_reason() const { return capture_stop_reason_; }

 private:
  // PointerOutlet.
  void send_pointer(const kr_core::id::SeatId& to, const kr_link::PointerDatagram& d) override;
  void arm_pace(std::uint64_t at_us) override { pace_timer_.arm(at_us); }
  std::uint64_t pointer_now_us() override { return parts_.clock->now_us(); }

  bool gate_home() const;
  // The figures of the pointer sent while input is forwarded to the route's target.
  std::optional<kr_api::PointerSent> pointer_sent();
  // Whether game mode is on and the route's target cannot take its faster rate.
  bool slower_there() const;
  void on_health(const worker::CaptureAnswer& answer);

  Identity& who_;
  Seats& seats_;
  const GateView& gate_view_;
  GateDriver& gate_driver_;
  SettingsStore& settings_;
  LinkSender& link_;
  ProblemList& problems_;
  SourceParts parts_;
  std::optional<PointerRoute> pointer_route_;
  // The last route's target and figures, kept from its end until the next route begins.
  std::optional<std::pair<kr_core::id::SeatId, RouteStats>> ended_stats_;
  PaceTimer pace_timer_;
  // The pointer pace's reason, the verdict on the target's link and what the pace was chosen
  // for (route present, its target, own power source).
  PaceReason pace_reason_ = PaceReason::OlderBuild;
  std::optional<PaceVerdict> pace_verdict_;
  std::optional<std::tuple<bool, std::optional<kr_core::id::SeatId>, std::uint8_t>> pace_inputs_;
  std::uint64_t lease_renew_ms_ = 0;
  std::optional<std::uint64_t> capture_mismatch_since_;
  // The target panic chord last applied to the capture keys (outer none: never), and the capture
  // keys last sent.
  std::optional<std::optional<kr_core::chord::KeyChord>> applied_target_panic_;
  std::optional<kr_input::CaptureKeys> capture_keys_sent_;
  // The route activated last (target and epoch).
  std::optional<std::pair<kr_core::id::SeatId, std::uint32_t>> activated_route_;
  std::optional<std::string> capture_stop_reason_;
};

}  // namespace korvaned::engine::route
