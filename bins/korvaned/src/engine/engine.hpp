#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/chord_step.hpp"
#include "engine/desk/alias_clashes.hpp"
#include "engine/edge/screen_layout.hpp"
#include "engine/engine_parts.hpp"
#include "engine/guest/guest_route.hpp"
#include "engine/link_sender.hpp"
#include "engine/monitor/monitor_inputs.hpp"
#include "engine/problems.hpp"
#include "engine/seat_entry.hpp"
#include "engine/settings_saves.hpp"
#include "engine/subsystem.hpp"
#include "engine/waiters.hpp"
#include "engine/words.hpp"
#include "engine/worker_event.hpp"
#include "kr_api/request_item.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/word.hpp"
#include "kr_input/input_backend.hpp"
#include "kr_link/link.hpp"
#include "kr_rt/clock.hpp"
#include "kr_rt/signal.hpp"
#include "kr_store/settings/settings.hpp"

namespace korvaned::engine {

// The engine's parts, which its dispatch tables and its step name.
namespace clipboard {
class Clipboard;
}
namespace desk {
class DeskChoices;
class DeskTable;
}  // namespace desk
namespace edge {
class Edges;
class GuestCrossing;
}  // namespace edge
namespace guest {
class GuestMeter;
class GuestPart;
}  // namespace guest
namespace headset {
class Headset;
}
namespace locate {
class LocateRing;
}
namespace lock {
class LockKeeper;
}
namespace monitor {
class Monitor;
}
namespace pairing {
class Pairing;
}
namespace peers {
class PeerList;
}
namespace route {
class SourceRoute;
}
namespace sound {
class SoundPart;
}

using kr_core::id::SeatId;
using Ack = kr_rt::OnceSender<kr_core::Unit>;

// Input gets this long to come home once a stop began.
inline constexpr std::uint64_t kStopGraceMs = 4500;
// A sleep is acknowledged once input is home and this long has passed, or at the latest after
// the longer time.
inline constexpr std::uint64_t kSleepEarlyMs = 150;
inline constexpr std::uint64_t kSleepLateMs = 1000;
// The loop turns at least this often.
inline constexpr std::uint64_t kMaxWaitMs = 1000;
// While a route stands, its seat is pinged this often.
inline constexpr std::uint64_t kPingMs = 250;
// At a stop, this computer's own sound is awaited this long, looked at this often.
inline constexpr std::chrono::milliseconds kSoundPutBackLimit{1000};
inline constexpr std::chrono::milliseconds kSoundPutBackPoll{10};

// korvaned's central state, owned by the engine task alone: every operation below runs there.
// It answers the views its parts are built with that are its own: the clock and names, the
// computers of the desk, the gate, what its gate driver does for a part, and the settings.
class Engine final : private Identity,
                     private Seats,
                     private GateView,
                     private GateDriver,
                     private SettingsStore {
 public:
  explicit Engine(EngineParts parts);

  // The engine task: serves every input in a fixed order until a stop ends it.
  asio::awaitable<void> run(EngineInputs inputs);

  void step(std::uint64_t now);
  void begin_stop(std::string why, std::optional<Ack> ack);
  void handle_request(kr_api::RequestItem item);
  void on_daemon_event(power::DaemonEvent event);
  void on_link_event(kr_link::LinkEvent event);
  void on_worker_event(WorkerEvent event);
  void on_capture(CaptureMessage message);
  // Carries `event` and every follow-up it yields through the gate and out.
  void feed_gate(kr_core::gate::GateEvent event) override;
  // Moves keyboard and mouse to `target`; the outcome goes to the requester when there is one.
  void switch_to(
      const kr_core::gate::Target& target, const kr_api::Travel& travel, bool by_chord,
      std::optional<std::pair<Waiters::Reply, std::chrono::steady_clock::time_point>> requester);

  std::string seat_name(const SeatId& seat) override;
  std::uint64_t now_ms() const { return parts_.clock->now_ms(); }
  const ProblemList& problems() const { return problems_; }
  // The settings in force, read-only.
  const kr_store::settings::Settings& settings_in_force() const { return parts_.settings; }
  // Another computer's keyboard and mouse on this one, as its route stands.
  const guest::GuestRoute& guest_route() const { return guest_route_; }
  bool stopping() const override { return stop_.has_value(); }
  bool gate_home() const;
  const kr_core::gate::Gate& gate() const override { return gate_; }
  std::optional<std::uint64_t> next_deadline(std::uint64_t now) const;
  // The status report.
  kr_api::Status status();
  // The part of type `Part` among the engine's parts, read-only.
  template <class Part>
  const Part& part() const {
    for (const auto& each : subsystems_) {
      if (const auto* found = dynamic_cast<const Part*>(each.get())) return *found;
    }
    std::abort();
  }
  // Another computer's pointer crossing onto this one: recomputes its scale, its watch and its
  // placing after the displays or the layout changed.
  void refresh_crossing() override;

 private:
  struct StopRecord {
    std::vector<Ack> acks;
    std::uint64_t deadline = 0;
  };
  struct SleepRecord {
    std::vector<Ack> acks;
    std::uint64_t early = 0;
    std::uint64_t late = 0;
  };
  struct Timers {
    std::uint64_t ping_tick = 0;
    std::uint32_t ping_seq = 0;
    // The seat and move epoch the last route ping went to; none while nothing is pinged.
    struct Pinged {
      SeatId seat;
      std::uint64_t epoch = 0;
    };
    std::optional<Pinged> pinged;
  };
  // The move trace: a move or return under way, its label and since when.
  struct MoveTrace {
    std::string label;
    std::uint64_t since = 0;
  };
  using Requester = std::pair<Waiters::Reply, std::chrono::steady_clock::time_point>;

  // What the engine's parts ask of the connected and paired computers, and the gate's epochs.
  const SeatEntry* connected_entry(const SeatId& seat) const override;
  bool sound_granted(const SeatId& seat) const override;
  std::vector<SeatId> connected_seats() const override;
  std::optional<SeatId> seat_named(std::string_view name) const override;
  std::uint64_t take_epoch() override;

  // The engine task's beginning, on its executor.
  void start(const asio::any_io_executor& executor);
  std::optional<kr_core::gate::GateEvent> carry_out(kr_core::gate::GateCommand command,
                                                    std::uint64_t now);
  void send_to_seat(const kr_core::gate::command::Send& send);
  void carry_route(const kr_core::gate::command::Route& route, std::uint64_t now,
                   std::optional<kr_core::gate::GateEvent>& follow);
  void carry_note(const kr_core::gate::RouteNote& note, std::uint64_t now);
  void trace(std::string_view text) override;
  // The seat keyboard and mouse are on or coming back from, or none.
  std::optional<SeatId> route_seat() const;
  // What a switch carries when neither the request nor a chord says: the settings, and sound
  // wherever the desk listens on a computer.
  kr_api::Travel default_travel() const;
  std::vector<kr_core::gate::SeatChoice> sorted_seats() const;
  // The seat's name in the roster; none when it is no longer paired.
  std::optional<std::string> listed_name(const SeatId& seat) const;
  // The monitor part of a switch to `name` (`shown` as the answers name it), or the answer that
  // refuses the switch; logs the notice when the switch goes on without the picture.
  kr_core::Result<std::optional<MonitorPart>, kr_api::Response> monitor_move(
      const std::string& name, const std::string& shown, bool monitor_only, const SeatId& seat);
  // The seat the route pings go to: the move's target from the ask until the route ends, then
  // the computer being returned from.
  std::optional<SeatId> pinged_seat() const;
  void send_ping(const SeatId& to, std::uint64_t now);

  void come_home(std::optional<Requester> requester);
  void move_request(const kr_api::Request::Move& move, Requester requester);
  // Whether the route already carries what `travel` moves; may store a changed sound choice.
  bool same_switch(const kr_api::Travel& travel);
  // Whether `travel` moves sound alone to `name`, whose sound alone already comes here.
  bool sound_alone_is(const std::string& name, const kr_api::Travel& travel) const;
  void panic(Requester requester);
  // A chord pressed here: panic, home, the next seat or a seat.
  void on_chord(const kr_input::ChordEvent& chord);
  void answer_sleep(std::uint64_t now);
  // What a switch carries, saved first; `answer` gets the outcome.
  void travel(const kr_api::Travel& travel, const std::function<void(kr_api::Response)>& answer);
  void on_peer_message(const SeatId& sender, kr_core::msg::ControlMessage message);
  // A computer came up or went down.
  void on_peer_up(const kr_link::event::Up& up);
  void on_peer_down(const kr_link::event::Down& down);
  // A route datagram: another computer's pointer, an answer to this computer's ping, or a ping.
  void on_datagram(const kr_link::event::Datagram& d);
  bool is_paired(const SeatId& seat) const override;
  // This computer's pointer leaving another.
  void on_edge_out_message(const SeatId& sender, const kr_core::msg::EdgeOut& out);
  asio::awaitable<void> finish_stop();

  // The views the engine's parts are built with that the engine answers.
  std::uint64_t now() const override { return now_ms(); }
  const std::string& own_name() const override { return parts_.own_name; }
  kr_store::SharedRoster& roster() const override { return *parts_.roster; }
  const kr_store::settings::Settings& settings() const override { return parts_.settings; }
  kr_store::settings::Settings& settings_to_change() override { return parts_.settings; }
  void monitor_write_ended(std::uint8_t origin, std::uint32_t number,
                           std::uint8_t outcome) override;
  bool input_away() const override;
  bool input_or_sound_busy() const override;
  std::vector<std::unique_ptr<Subsystem>> make_subsystems();

  EngineParts parts_;
  kr_core::gate::Gate gate_;
  ProblemList problems_;
  ChordStep chords_;
  // Another computer's keyboard and mouse here as its route stands: the guest part drives it,
  // the parts that follow it read it.
  guest::GuestRoute guest_route_;
  Waiters waiters_;
  std::map<SeatId, SeatEntry> seats_;
  std::optional<StopRecord> stop_;
  std::optional<SleepRecord> sleep_;
  Timers timers_;
  std::optional<MoveTrace> trace_;
  // The gate word's generation of the route this computer's input follows, and of the guard.
  std::optional<kr_core::gate::Generation> route_gen_;
  std::optional<kr_core::gate::Generation> holdback_gen_;
  // The link's sending side, which most of the engine's parts are handed.
  LinkSending link_sending_{*parts_.link};
  std::optional<SeatId> last_route_seat_;
  // The connected computers whose Hello named `feature`, in table order, but `except`.
  std::vector<SeatId> seats_with(std::string_view feature,
                                 const std::optional<SeatId>& except = std::nullopt) const override;
  // The engine's parts, in the order they fill the status report: the paired computers, the desk
  // table, the file transfer, locking, pairing, the headset, the desk choices, the shared
  // monitor, the clipboard, another computer's pointer crossing here, edges and layout on this
  // computer's side, the sound, the guest's pointer figures, the source end of a route, the
  // locate ring and another computer's keyboard and mouse here.
  std::vector<std::unique_ptr<Subsystem>> subsystems_;
  // The engine's parts by name, for the dispatch tables that hand each its inputs and for the
  // step that steps them in its written order.
  struct Handlers {
    peers::PeerList* peer_list = nullptr;
    desk::DeskTable* desk_table = nullptr;
    // The file transfer, which the engine reaches only through what every part answers (its
    // namespace is not named here, where it would hide korvaned's own file transfer's).
    Subsystem* files = nullptr;
    lock::LockKeeper* lock = nullptr;
    pairing::Pairing* pairing = nullptr;
    headset::Headset* headset = nullptr;
    desk::DeskChoices* desk_choices = nullptr;
    monitor::Monitor* monitor = nullptr;
    clipboard::Clipboard* clipboard = nullptr;
    edge::GuestCrossing* crossing = nullptr;
    edge::Edges* edges = nullptr;
    sound::SoundPart* sound = nullptr;
    guest::GuestMeter* guest_meter = nullptr;
    route::SourceRoute* source_route = nullptr;
    locate::LocateRing* locate = nullptr;
    guest::GuestPart* guest = nullptr;
  };
  Handlers handlers_;
  // The saves of the settings file, one at a time; their writes report on the worker queue.
  SettingsSaves settings_saves_{parts_.settings_writer,
                                [tx = parts_.worker_tx](std::uint64_t number) mutable {
                                  if (tx) (void)tx->send(worker::SettingsWritten{number});
                                },
                                &parts_.settings_path};
  void save_settings(SettingsTurn turn) override { settings_saves_.save(std::move(turn)); }
};

}  // namespace korvaned::engine
