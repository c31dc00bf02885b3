#pragma once
// A stand-in for the rest of the engine, for tests that build one of its parts alone: a clock
// the test sets, a roster, the connected computers, a recording link, and the engine's own
// waiters and problem list, and the gate, the guest route and the settings as a test sets them.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/edge/screen_layout.hpp"
#include "engine/guest/guest_route.hpp"
#include "engine/problems.hpp"
#include "engine/seat_entry.hpp"
#include "engine/settings_saves.hpp"
#include "engine/subsystem.hpp"
#include "engine/waiters.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/move.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_store/roster_writer.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/recording_link.hpp"

namespace korvaned::engine::testing {

class RecordingContext : public Identity,
                         public Seats,
                         public GateView,
                         public GateDriver,
                         public SettingsStore,
                         public RosterChanges,
                         public LayoutView,
                         public MonitorLayout,
                         public DeskNames,
                         public SoundFollow,
                         public ListenChoices,
                         public LinkTimes,
                         public LinkSender {
 public:
  std::uint64_t now_ms = 1000;
  std::string name = "lap";
  std::shared_ptr<RecordingLink> recording = std::make_shared<RecordingLink>();
  // The link the part is handed: the recording one unless a test puts another in its place.
  std::shared_ptr<kr_link::Link> link_in_use = recording;
  mutable kr_store::SharedRoster shared_roster;
  std::map<SeatId, SeatEntry> seats;
  ProblemList problems;
  Waiters waiting;
  kr_core::gate::Gate gate_view;
  guest::GuestRoute guest_view;
  kr_store::settings::Settings settings_view;
  // How many roster changes changed it.
  int roster_saves = 0;

  std::uint64_t now() const override { return now_ms; }
  const std::string& own_name() const override { return name; }
  std::string seat_name(const SeatId& seat) override {
    for (const auto& peer : shared_roster.roster.peers) {
      if (peer.id == seat) return std::string(peer.name.view());
    }
    return seat.fingerprint();
  }
  kr_link::Link& link() { return *link_in_use; }
  // The link's sending side, which sends on the link in use.
  Status send(const SeatId& to, kr_core::msg::ControlMessage message) override {
    return link_in_use->send(to, std::move(message));
  }
  Status send_key(const SeatId& to, const kr_link::KeyRecord& record) override {
    return link_in_use->send_key(to, record);
  }
  Status send_datagram(const SeatId& to, const kr_link::InputDatagram& datagram) override {
    return link_in_use->send_datagram(to, datagram);
  }
  Status send_clipboard(const SeatId& to, kr_link::ClipboardItem item) override {
    return link_in_use->send_clipboard(to, std::move(item));
  }
  Status send_image(const SeatId& to, kr_link::ClipboardImage image) override {
    return link_in_use->send_image(to, std::move(image));
  }
  const SeatEntry* connected_entry(const SeatId& seat) const override {
    auto entry = seats.find(seat);
    return entry == seats.end() ? nullptr : &entry->second;
  }
  kr_store::SharedRoster& roster() const override { return shared_roster; }
  // Why the next roster saves fail; none: they succeed.
  std::optional<kr_store::RosterNotSaved> save_fails;
  std::optional<kr_store::RosterNotSaved> change_roster(
      const std::function<void(kr_store::Roster&)>& change) override {
    const auto before = shared_roster.roster.peers;
    change(shared_roster.roster);
    if (shared_roster.roster.peers != before) ++roster_saves;
    return save_fails;
  }
  ProblemList& problem_list() { return problems; }
  Waiters& waiters() { return waiting; }
  const kr_core::gate::Gate& gate() const override { return gate_view; }
  const guest::GuestRoute& guest_route() const { return guest_view; }
  const kr_store::settings::Settings& settings() const override { return settings_view; }
  kr_store::settings::Settings& settings_to_change() override { return settings_view; }
  // The settings file a test has saves go to; none: in memory only.
  std::optional<std::filesystem::path> settings_file;
  // How many times a part said the layout may have moved.
  int layout_moves = 0;
  void layout_moved() override { ++layout_moves; }
  // The trace lines a part wrote.
  std::vector<std::string> traced;
  void trace(std::string_view text) override { traced.emplace_back(text); }
  // The monitor writes that ended, as (origin, number, outcome).
  std::vector<std::tuple<std::uint8_t, std::uint32_t, std::uint8_t>> monitor_writes_ended;
  void monitor_write_ended(std::uint8_t origin, std::uint32_t number,
                           std::uint8_t outcome) override {
    monitor_writes_ended.emplace_back(origin, number, outcome);
  }
  // Whether an edge may lead into the shared monitor, as a test sets it.
  bool edges_into_monitor = true;
  bool edges_lead_into_monitor() const override { return edges_into_monitor; }
  // How many times a part asked for this computer's display list to be built again.
  int own_display_refreshes = 0;
  void refresh_own_displays() override { ++own_display_refreshes; }

  // A paired computer called `called`, with the grants given.
  void pair(const SeatId& seat, std::string_view called, kr_store::Grants grants = {}) {
    shared_roster.roster.peers.push_back(
        kr_store::PeerRecord{seat, *kr_core::id::SeatName::parse(called), kr_core::Platform::Linux,
                             grants, std::nullopt, std::nullopt, 0});
  }
  // `seat` connected, its Hello naming `features`.
  void connect(const SeatId& seat, const std::vector<std::string>& features) {
    kr_core::msg::Hello hello;
    hello.features = features;
    seats.insert_or_assign(seat, SeatEntry::from_hello(hello));
  }

  // Whether a computer may have this computer's sound: its grant in the roster.
  bool sound_granted(const SeatId& seat) const override {
    for (const auto& peer : shared_roster.roster.peers) {
      if (peer.id == seat) return peer.grants.sound;
    }
    return false;
  }
  std::vector<SeatId> connected_seats() const override {
    std::vector<SeatId> out;
    for (const auto& [id, entry] : seats) out.push_back(id);
    return out;
  }
  std::vector<SeatId> seats_with(std::string_view feature,
                                 const std::optional<SeatId>& except) const override {
    std::vector<SeatId> out;
    for (const auto& [id, entry] : seats) {
      if (id != except && entry.has(feature)) out.push_back(id);
    }
    return out;
  }
  std::optional<SeatId> seat_named(std::string_view called) const override {
    for (const auto& peer : shared_roster.roster.peers) {
      if (peer.name.view() == called) return peer.id;
    }
    return std::nullopt;
  }
  bool is_paired(const SeatId& seat) const override {
    for (const auto& peer : shared_roster.roster.peers) {
      if (peer.id == seat) return true;
    }
    return false;
  }
  // Names of the unpaired table a test puts in use besides this computer's and the roster's.
  std::vector<std::string> unpaired_names;
  std::vector<std::string> names_in_use(
      const std::vector<kr_store::PeerRecord>& peers) const override {
    std::vector<std::string> names{name};
    for (const auto& p : peers) names.push_back(p.name.str());
    names.insert(names.end(), unpaired_names.begin(), unpaired_names.end());
    return names;
  }
  // How many times a part said game mode or where the desk listens changed.
  int game_changes = 0;
  int listen_changes = 0;
  void game_mode_changed() override { ++game_changes; }
  void listen_changed() override { ++listen_changes; }
  // The sentence a part is given for where the desk listens.
  std::string listen_words = "the desk listens as chosen";
  std::string listen_sentence() const override { return listen_words; }
  // This computer's displays as a test sets them; none: not read yet.
  std::optional<kr_core::layout::Screens> own_screens_view;
  std::optional<kr_core::layout::Screens> own_screens() const override { return own_screens_view; }
  // The epochs a part took, counted on from `next_epoch`.
  std::uint64_t next_epoch = 1;
  std::uint64_t take_epoch() override { return next_epoch++; }
  // Whether the gate word has this computer's keyboard and mouse on another computer.
  bool input_is_away = false;
  bool input_away() const override { return input_is_away; }
  // The listen choices a part asked for, and the answer each gets.
  std::vector<std::optional<kr_core::ListenChoice>> listens_set;
  kr_api::Response listen_answer = kr_api::Response::Done{"the desk listens as asked"};
  void set_listen(const std::optional<kr_core::ListenChoice>& choice,
                  const std::function<void(kr_api::Response)>& answer) override {
    listens_set.push_back(choice);
    answer(listen_answer);
  }
  // Settings saves, in turn, written at once: what follows a save runs before the call returns.
  SettingsSaves saves{{}, {}, &settings_file};
  void save_settings(SettingsTurn turn) override { saves.save(std::move(turn)); }
  // The display lists paired computers told, which the layout's sources carry with this
  // computer's name, the roster and the layout settings.
  std::map<SeatId, kr_core::layout::Screens> peer_displays;
  edge::LayoutSources layout_sources() const override {
    edge::LayoutSources s;
    s.own_name = name;
    s.peer_displays = &peer_displays;
    for (const auto& peer : shared_roster.roster.peers)
      s.roster.push_back({peer.id, peer.name.str()});
    s.settings = &settings_view.layout;
    return s;
  }
  // Whether input or sound is under way, as a test sets it.
  bool busy = false;
  bool input_or_sound_busy() const override { return busy; }
  // The gate events a part fed, in order, but the moves it started, which `moves_started` holds.
  std::vector<kr_core::gate::GateEvent> fed;
  void feed_gate(kr_core::gate::GateEvent event) override {
    if (const auto* move = std::get_if<kr_core::gate::event::Move>(&event)) {
      moves_started.push_back(move->move);
      return;
    }
    fed.push_back(std::move(event));
  }
  // Whether a stop is under way, as a test sets it.
  bool stop_under_way = false;
  bool stopping() const override { return stop_under_way; }
  // The moves a part started.
  std::vector<kr_core::gate::Move> moves_started;
  // How many times a part asked for another computer's crossing here to be computed again.
  int crossing_refreshes = 0;
  void refresh_crossing() override { ++crossing_refreshes; }
  // The unpaired computers a test puts on the desk.
  std::vector<kr_api::UnpairedView> unpaired;
  // The time on the way to one computer, as the input route's pings would give it.
  std::optional<std::pair<kr_core::id::SeatId, std::uint32_t>> link_us;
  std::vector<kr_api::UnpairedView> unpaired_views() const override { return unpaired; }
  std::optional<std::uint32_t> link_us_to(const kr_core::id::SeatId& seat) const override {
    if (!link_us || link_us->first != seat) return std::nullopt;
    return link_us->second;
  }
};

// Hands `part` every worker report waiting in `queue`; the part is to take each.
inline void deliver_reports(Subsystem& part, kr_rt::Receiver<WorkerEvent>& queue) {
  for (;;) {
    auto e = queue.try_recv();
    if (!e.ok()) return;
    WorkerEvent event = std::move(e).value();
    EXPECT_TRUE(part.on_worker_event(event));
  }
}

}  // namespace korvaned::engine::testing
