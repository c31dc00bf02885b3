#pragma once
// The headset that follows the keyboard: what it tells the follow steps, how it carries out what
// they ask, the Bluetooth thread's reports, the headset messages of other computers and the
// Bluetooth requests.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/ports/bluetooth.hpp"
#include "engine/ports/headset.hpp"
#include "engine/subsystem.hpp"

namespace korvaned::engine::headset {

// Moves the Bluetooth headset with the keyboard through the follow steps, asks the Bluetooth
// thread to look again every minute, and hands the Bluetooth requests to that thread.
class Headset final : public Subsystem {
 public:
  // `steps`: absent, the headset stays where it is; `bluetooth`: absent when no thread runs.
  Headset(Identity& who, Seats& seats, const GateView& gate_view, SettingsStore& settings,
          LinkSender& link, ProblemList& problems, Waiters& waiters,
          const guest::GuestRoute& guest_route, std::shared_ptr<HeadsetFollowSteps> steps,
          std::shared_ptr<BluetoothChannel> bluetooth);

  bool on_peer_message(const kr_core::id::SeatId& sender,
                       const kr_core::msg::ControlMessage& message) override;
  bool on_worker_event(WorkerEvent& event) override;
  void step(std::uint64_t now) override;
  std::optional<std::uint64_t> deadline() const override;
  bool answer(kr_api::RequestItem& item) override;
  // The status's `bluetooth`: what the headset follow does now, none when no headset follows.
  void fill_status(kr_api::Status& out) override;

  // The follow record, the number of the follow request the Bluetooth thread answers next, and
  // the receiver note.
  const HeadsetFollow& follow() const { return follow_; }
  const std::optional<std::uint64_t>& pending() const { return pending_; }
  const std::optional<std::string>& receiver_note() const { return receiver_note_; }
  // Who holds this computer's keyboard as far as the headset goes, and what the follow is told.
  std::optional<HeadsetSeat> holder() const;
  HeadsetContext context() const;

 private:
  void carry_out(HeadsetOutputs outputs);
  // What the headset follow does now, in a sentence; none when no headset follows.
  std::optional<std::string> headset_now() const;
  // The follow's headset request of kind `kind` was answered (or could not be handed over):
  // the follow handles it and decides again.
  void answered(std::uint8_t kind, const kr_core::Result<std::string, std::string>& outcome);
  void on_report(worker::BluetoothReport report);
  void on_take(const kr_core::id::SeatId& sender, const kr_core::msg::HeadsetTake& take);
  void on_state(const kr_core::id::SeatId& sender, const kr_core::msg::HeadsetState& state);
  void follow_step(std::uint64_t now);
  void tick(std::uint64_t now);
  // The phone receiver turned on or off: once the settings file holds it, the Bluetooth thread
  // is told, and the request is answered with what came of that.
  void set_receiver(bool on, kr_api::RequestItem& item);
  // The Bluetooth thread's answer to a receiver request that waits for it.
  void receiver_answered(std::uint64_t number,
                         const kr_core::Result<std::string, std::string>& outcome);

  Identity& who_;
  Seats& seats_;
  const GateView& gate_view_;
  SettingsStore& settings_;
  LinkSender& link_;
  ProblemList& problems_;
  Waiters& waiters_;
  const guest::GuestRoute& guest_route_;
  std::shared_ptr<HeadsetFollowSteps> steps_;
  std::shared_ptr<BluetoothChannel> bluetooth_;
  // The follow, the number of the follow request the Bluetooth thread answers next, the
  // receiver note, the Bluetooth tick (armed from the start), and the keyboard's holder as the
  // periodic step last found it.
  HeadsetFollow follow_;
  std::optional<std::uint64_t> pending_;
  std::optional<std::string> receiver_note_;
  std::optional<std::uint64_t> tick_ms_;
  // The receiver requests handed to the Bluetooth thread and not yet answered: their numbers
  // and whether each turned the receiver on.
  std::map<std::uint64_t, bool> receiver_asks_;
  std::optional<HeadsetSeat> holder_seen_;
};

}  // namespace korvaned::engine::headset
