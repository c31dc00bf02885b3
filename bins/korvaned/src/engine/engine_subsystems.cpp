// The engine's parts that answer for themselves, and the view of the engine they work through.

#include "engine/clipboard/clipboard.hpp"
#include "engine/desk/desk_choices.hpp"
#include "engine/desk/desk_part.hpp"
#include "engine/edge/edge_part.hpp"
#include "engine/edge/guest_crossing.hpp"
#include "engine/engine.hpp"
#include "engine/files/files_part.hpp"
#include "engine/guest/guest_meter.hpp"
#include "engine/guest/guest_part.hpp"
#include "engine/headset/headset.hpp"
#include "engine/locate/locate_ring.hpp"
#include "engine/lock/lock_keeper.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/pairing/pairing.hpp"
#include "engine/peers/peer_list.hpp"
#include "engine/route/source_route.hpp"
#include "engine/sound/sound_part.hpp"

namespace korvaned::engine {

std::vector<std::unique_ptr<Subsystem>> Engine::make_subsystems() {
  // Each part gets the engine's views it uses and the parts whose answers it asks for. They are
  // built in the order those parts are needed; three ask a part built after them, which is
  // handed to them once it exists.
  Identity& who = *this;
  Seats& seats = *this;
  const GateView& gate_view = *this;
  GateDriver& gate_driver = *this;
  SettingsStore& settings = *this;
  LinkSender& link = link_sending_;
  // The paired computers dial and forget computers, and pairing opens and joins the window.
  kr_link::Link& whole_link = *parts_.link;

  auto desk_table = std::make_unique<desk::DeskTable>(who, seats, settings, link, parts_.own_id);
  auto monitor = std::make_unique<monitor::Monitor>(
      who, seats, gate_view, gate_driver, problems_, guest_route_,
      std::exchange(parts_.monitor, std::nullopt), std::move(parts_.panel));
  auto edges =
      std::make_unique<edge::Edges>(who, seats, gate_view, gate_driver, settings, link, problems_,
                                    guest_route_, *desk_table, *monitor, parts_.capture);
  desk_table->follow_layout(*edges);
  monitor->follow_layout(*edges);
  auto peer_list = std::make_unique<peers::PeerList>(seats, settings, whole_link, *edges,
                                                     std::exchange(parts_.roster_tx, std::nullopt));
  auto files = std::make_unique<files::FilesPart>(seats, gate_view, settings, parts_.files);
  auto lock = std::make_unique<lock::LockKeeper>(who, seats, link, waiters_,
                                                 std::exchange(parts_.lock, std::nullopt));
  auto pairing =
      std::make_unique<pairing::Pairing>(who, seats, whole_link, problems_, waiters_, *peer_list);
  auto headset = std::make_unique<headset::Headset>(
      who, seats, gate_view, settings, link, problems_, waiters_, guest_route_,
      std::move(parts_.headset_steps), std::move(parts_.bluetooth));
  auto desk_choices =
      std::make_unique<desk::DeskChoices>(who, seats, settings, link, *desk_table, parts_.wall);
  auto clipboard = std::make_unique<clipboard::Clipboard>(
      who, seats, gate_view, settings, link, problems_, guest_route_, std::move(parts_.clipboard),
      std::move(parts_.image_slot), parts_.files);
  auto crossing = std::make_unique<edge::GuestCrossing>(who, settings, link, guest_route_, *edges,
                                                        parts_.injector);
  auto source_route = std::make_unique<route::SourceRoute>(
      who, seats, gate_view, gate_driver, settings, link, problems_,
      route::SourceParts{parts_.clock, parts_.gate_word, parts_.capture, parts_.cells,
                         parts_.pointer, parts_.power, parts_.pace_thread, parts_.bindings,
                         parts_.own_platform, parts_.other_os});
  auto sound = std::make_unique<sound::SoundPart>(
      who, seats, gate_view, gate_driver, settings, problems_, guest_route_, *desk_choices,
      *source_route,
      sound::SoundParts{parts_.sound, parts_.clock, parts_.link, parts_.own_id, parts_.own_platform,
                        parts_.idle, parts_.cells});
  desk_choices->follow_sound(*sound);
  auto guest_meter = std::make_unique<guest::GuestMeter>(who, guest_route_, parts_.clock);
  auto ring = std::make_unique<locate::LocateRing>(
      gate_view, settings, guest_route_, *monitor,
      locate::RingParts{parts_.ring, parts_.ring_turned_on, parts_.capture, parts_.worker_tx,
                        parts_.data_dir});
  auto guest = std::make_unique<guest::GuestPart>(
      who, seats, gate_view, gate_driver, link, problems_, guest_route_, parts_.clock,
      parts_.injector, *monitor, *crossing,
      [ring = ring.get()](bool arrival) { ring->show(arrival); });

  // The parts by name, for the dispatch tables and the step.
  handlers_.peer_list = peer_list.get();
  handlers_.desk_table = desk_table.get();
  handlers_.files = files.get();
  handlers_.lock = lock.get();
  handlers_.pairing = pairing.get();
  handlers_.headset = headset.get();
  handlers_.desk_choices = desk_choices.get();
  handlers_.monitor = monitor.get();
  handlers_.clipboard = clipboard.get();
  handlers_.crossing = crossing.get();
  handlers_.edges = edges.get();
  handlers_.sound = sound.get();
  handlers_.guest_meter = guest_meter.get();
  handlers_.source_route = source_route.get();
  handlers_.locate = ring.get();
  handlers_.guest = guest.get();

  // The order their deadlines are looked at and their status is filled in.
  std::vector<std::unique_ptr<Subsystem>> parts;
  parts.push_back(std::move(peer_list));
  parts.push_back(std::move(desk_table));
  parts.push_back(std::move(files));
  parts.push_back(std::move(lock));
  parts.push_back(std::move(pairing));
  parts.push_back(std::move(headset));
  parts.push_back(std::move(desk_choices));
  parts.push_back(std::move(monitor));
  parts.push_back(std::move(clipboard));
  parts.push_back(std::move(crossing));
  parts.push_back(std::move(edges));
  parts.push_back(std::move(sound));
  parts.push_back(std::move(guest_meter));
  parts.push_back(std::move(source_route));
  parts.push_back(std::move(ring));
  parts.push_back(std::move(guest));
  return parts;
}

const SeatEntry* Engine::connected_entry(const SeatId& seat) const {
  auto it = seats_.find(seat);
  return it == seats_.end() ? nullptr : &it->second;
}

std::vector<SeatId> Engine::connected_seats() const {
  std::vector<SeatId> out;
  for (const auto& entry : seats_) out.push_back(entry.first);
  return out;
}

bool Engine::sound_granted(const SeatId& seat) const {
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (peer.id == seat) return peer.grants.sound;
  }
  return false;
}

std::optional<SeatId> Engine::seat_named(std::string_view name) const {
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (peer.name.view() == name) return peer.id;
  }
  return std::nullopt;
}

std::uint64_t Engine::take_epoch() {
  return gate_.next_epoch++;
}

bool Engine::input_away() const {
  return parts_.gate_word->load().kind == kr_core::gate::GatePosition::Remote;
}

std::vector<SeatId> Engine::seats_with(std::string_view feature,
                                       const std::optional<SeatId>& except) const {
  std::vector<SeatId> out;
  for (const auto& [id, entry] : seats_) {
    if (id != except && entry.has(feature)) out.push_back(id);
  }
  return out;
}

bool Engine::is_paired(const SeatId& seat) const {
  std::shared_lock lock(parts_.roster->lock);
  for (const auto& peer : parts_.roster->roster.peers) {
    if (peer.id == seat) return true;
  }
  return false;
}

void Engine::monitor_write_ended(std::uint8_t origin, std::uint32_t number, std::uint8_t outcome) {
  if (origin == 0) {
    feed_gate(kr_core::gate::event::MonitorWritten{number, outcome});
  } else {
    handlers_.guest->process_events(guest::event::MonitorWritten{outcome});
  }
}

}  // namespace korvaned::engine
