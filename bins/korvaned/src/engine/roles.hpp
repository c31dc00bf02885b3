#pragma once
// The small views a part of the engine is built with: each part takes only those it uses, with
// the link's sending side (link_sender.hpp). The engine answers the first five (the clock and
// names, the computers of the desk, the gate, what the gate driver does for a part, the settings);
// the others are answered by the part named beside each, which the engine hands directly to the
// parts that ask it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/link_sender.hpp"
#include "engine/settings_turn.hpp"
#include "kr_api/response.hpp"
#include "kr_core/gate/event.hpp"
#include "kr_core/id.hpp"
#include "kr_core/listen.hpp"
#include "kr_store/roster_not_saved.hpp"

namespace kr_core::gate {
struct Gate;
}
namespace kr_core::layout {
struct Screens;
}
namespace kr_store {
struct PeerRecord;
struct Roster;
struct SharedRoster;
}  // namespace kr_store
namespace kr_store::settings {
struct Settings;
}

namespace korvaned::engine {

namespace edge {
struct LayoutSources;
}
struct SeatEntry;

// The engine clock and who is who.
class Identity {
 public:
  // The engine clock, in milliseconds.
  virtual std::uint64_t now() const = 0;
  // This computer's seat name.
  virtual const std::string& own_name() const = 0;
  // A computer's name as the roster has it; its fingerprint when it is not paired.
  virtual std::string seat_name(const kr_core::id::SeatId& seat) = 0;

  virtual ~Identity() = default;
};

// The computers of the desk: the roster and the connected computers.
class Seats {
 public:
  // The roster, read under its shared lock.
  virtual kr_store::SharedRoster& roster() const = 0;
  // The entry of a connected computer; none while it is not connected.
  virtual const SeatEntry* connected_entry(const kr_core::id::SeatId& seat) const = 0;
  // The computers connected now; those whose Hello named `feature`, in table order, but `except`.
  virtual std::vector<kr_core::id::SeatId> connected_seats() const = 0;
  virtual std::vector<kr_core::id::SeatId> seats_with(
      std::string_view feature, const std::optional<kr_core::id::SeatId>& except) const = 0;
  // The paired computer of that name; whether a computer is paired.
  virtual std::optional<kr_core::id::SeatId> seat_named(std::string_view name) const = 0;
  virtual bool is_paired(const kr_core::id::SeatId& seat) const = 0;
  // Whether a computer may have this computer's sound.
  virtual bool sound_granted(const kr_core::id::SeatId& seat) const = 0;

  virtual ~Seats() = default;
};

// A read-only view of the gate: where this computer's keyboard and mouse are, under which epoch.
class GateView {
 public:
  virtual const kr_core::gate::Gate& gate() const = 0;
  // Whether the gate word has this computer's keyboard and mouse on another computer.
  virtual bool input_away() const = 0;
  // Whether a stop is under way.
  virtual bool stopping() const = 0;
  // Whether input or sound is under way: a move from the ask until keyboard and mouse are back,
  // another computer's input here, or a sound route asking or playing.
  virtual bool input_or_sound_busy() const = 0;

  virtual ~GateView() = default;
};

// What the engine's gate driver does for a part.
class GateDriver {
 public:
  // Carries `event` and every follow-up it yields through the gate and out.
  virtual void feed_gate(kr_core::gate::GateEvent event) = 0;
  // The next epoch of this computer's epoch counter, which then grows by one.
  virtual std::uint64_t take_epoch() = 0;
  // A line of the trace of the move under way; a plain log line while none is.
  virtual void trace(std::string_view text) = 0;
  // A write of the shared monitor's input ended: the move that asked for it (`origin` 0, its
  // write `number`) or another computer's route here (any other origin) goes on.
  virtual void monitor_write_ended(std::uint8_t origin, std::uint32_t number,
                                   std::uint8_t outcome) = 0;
  // Another computer's pointer crossing onto this one: recomputes its scale, its watch and its
  // placing after the displays or the layout changed.
  virtual void refresh_crossing() = 0;

  virtual ~GateDriver() = default;
};

// The settings in force and their saves.
class SettingsStore {
 public:
  virtual const kr_store::settings::Settings& settings() const = 0;
  // The settings in force, for a part that changes its own members of them once they are saved.
  virtual kr_store::settings::Settings& settings_to_change() = 0;
  // Queues a save of the settings file: its turn comes once every earlier save ended; what
  // follows it runs on the engine task once the file holds it.
  virtual void save_settings(SettingsTurn turn) = 0;

  virtual ~SettingsStore() = default;
};

// Changes of the roster; the paired computers' part answers.
class RosterChanges {
 public:
  // Changes the roster under its write lock and has it written when it changed; why it could not
  // be saved when it could not, the change holding in memory then.
  virtual std::optional<kr_store::RosterNotSaved> change_roster(
      const std::function<void(kr_store::Roster&)>& change) = 0;

  virtual ~RosterChanges() = default;
};

// What the screen layout is built from; the edges and layout part answers.
class LayoutView {
 public:
  // What the screen layout is built from as it stands now.
  virtual edge::LayoutSources layout_sources() const = 0;
  // This computer's displays as last read; none until they were read.
  virtual std::optional<kr_core::layout::Screens> own_screens() const = 0;

  virtual ~LayoutView() = default;
};

// What the shared monitor tells the layout and asks of it; the edges and layout part answers.
class MonitorLayout {
 public:
  // Something the screen layout is built from may have changed.
  virtual void layout_moved() = 0;
  // Rebuilds this computer's display list once what picks the shared monitor's display changed.
  virtual void refresh_own_displays() = 0;
  // Whether an edge may lead into the shared monitor now, as the layout and the moves stand.
  virtual bool edges_lead_into_monitor() const = 0;

  virtual ~MonitorLayout() = default;
};

// The names on the desk; the desk table answers.
class DeskNames {
 public:
  // Every name in use on the desk: this computer's, the paired computers' in roster order, then
  // the unpaired table's (`peers`: the roster, read lock held by the caller).
  virtual std::vector<std::string> names_in_use(
      const std::vector<kr_store::PeerRecord>& peers) const = 0;
  // The computers of the desk that are not paired, as the layout and status show them.
  virtual std::vector<kr_api::UnpairedView> unpaired_views() const = 0;

  virtual ~DeskNames() = default;
};

// What the desk-wide choices tell the sound and ask of it; the sound answers.
class SoundFollow {
 public:
  // Game mode changed: a sound heard from another computer, which plays from a buffer sized for
  // the old mode, ends and is asked for again.
  virtual void game_mode_changed() = 0;
  // Where the desk listens changed: a sound alone asked for takes the microphone as the settings
  // now say.
  virtual void listen_changed() = 0;
  // The sentence that says where the desk listens now and what the headset's microphone does.
  virtual std::string listen_sentence() const = 0;

  virtual ~SoundFollow() = default;
};

// Where the desk listens; the desk choices answer.
class ListenChoices {
 public:
  // A new listen choice asked for here: saved first, then told; `answer` gets where the desk
  // listens now, once the file holds the choice.
  virtual void set_listen(const std::optional<kr_core::ListenChoice>& choice,
                          const std::function<void(kr_api::Response)>& answer) = 0;

  virtual ~ListenChoices() = default;
};

// The time on the way to another computer; the source end of the route answers.
class LinkTimes {
 public:
  // In microseconds: half the median round trip of the pings of this computer's input route
  // when it goes to `seat`; none without such a route or a ping back.
  virtual std::optional<std::uint32_t> link_us_to(const kr_core::id::SeatId& seat) const = 0;

  virtual ~LinkTimes() = default;
};

}  // namespace korvaned::engine
