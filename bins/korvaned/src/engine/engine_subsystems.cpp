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
  EngineContext& ctx = *this;
  std::vector<std::unique_ptr<Subsystem>> parts;
  auto peer_list =
      std::make_unique<peers::PeerList>(ctx, std::exchange(parts_.roster_tx, std::nullopt));
  part_.peer_list = peer_list.get();
  handlers_.peer_list = peer_list.get();
  parts.push_back(std::move(peer_list));
  auto desk_table = std::make_unique<desk::DeskTable>(ctx, parts_.own_id);
  part_.desk_table = desk_table.get();
  handlers_.desk_table = desk_table.get();
  parts.push_back(std::move(desk_table));
  auto files_part = std::make_unique<files::FilesPart>(ctx, parts_.files);
  handlers_.files = files_part.get();
  parts.push_back(std::move(files_part));
  auto lock_keeper =
      std::make_unique<lock::LockKeeper>(ctx, std::exchange(parts_.lock, std::nullopt));
  handlers_.lock = lock_keeper.get();
  parts.push_back(std::move(lock_keeper));
  auto pairing_part = std::make_unique<pairing::Pairing>(ctx);
  handlers_.pairing = pairing_part.get();
  parts.push_back(std::move(pairing_part));
  auto headset_part = std::make_unique<headset::Headset>(ctx, std::move(parts_.headset_steps),
                                                         std::move(parts_.bluetooth));
  handlers_.headset = headset_part.get();
  parts.push_back(std::move(headset_part));
  auto desk_choices = std::make_unique<desk::DeskChoices>(ctx, parts_.wall);
  part_.desk_choices = desk_choices.get();
  handlers_.desk_choices = desk_choices.get();
  parts.push_back(std::move(desk_choices));
  auto monitor = std::make_unique<monitor::Monitor>(
      ctx, std::exchange(parts_.monitor, std::nullopt), std::move(parts_.panel));
  part_.monitor = monitor.get();
  handlers_.monitor = monitor.get();
  parts.push_back(std::move(monitor));
  auto clipboard = std::make_unique<clipboard::Clipboard>(
      ctx, std::move(parts_.clipboard), std::move(parts_.image_slot), parts_.files);
  part_.clipboard = clipboard.get();
  handlers_.clipboard = clipboard.get();
  parts.push_back(std::move(clipboard));
  auto crossing = std::make_unique<edge::GuestCrossing>(ctx, parts_.injector);
  part_.crossing = crossing.get();
  handlers_.crossing = crossing.get();
  parts.push_back(std::move(crossing));
  auto edges = std::make_unique<edge::Edges>(ctx, *part_.monitor, parts_.capture);
  part_.edges = edges.get();
  handlers_.edges = edges.get();
  parts.push_back(std::move(edges));
  auto sound = std::make_unique<sound::SoundPart>(
      ctx, sound::SoundParts{parts_.sound, parts_.clock, parts_.link, parts_.own_id,
                             parts_.own_platform, parts_.idle, parts_.cells});
  part_.sound = sound.get();
  handlers_.sound = sound.get();
  parts.push_back(std::move(sound));
  auto guest_meter = std::make_unique<guest::GuestMeter>(ctx, parts_.clock);
  part_.guest_meter = guest_meter.get();
  parts.push_back(std::move(guest_meter));
  auto source_route = std::make_unique<route::SourceRoute>(
      ctx, route::SourceParts{parts_.clock, parts_.gate_word, parts_.capture, parts_.cells,
                              parts_.pointer, parts_.power, parts_.pace_thread, parts_.bindings,
                              parts_.own_platform, parts_.other_os});
  part_.source_route = source_route.get();
  handlers_.source_route = source_route.get();
  parts.push_back(std::move(source_route));
  auto ring = std::make_unique<locate::LocateRing>(
      ctx, *part_.monitor,
      locate::RingParts{parts_.ring, parts_.ring_turned_on, parts_.capture, parts_.worker_tx,
                        parts_.data_dir});
  part_.locate = ring.get();
  handlers_.locate = ring.get();
  parts.push_back(std::move(ring));
  auto guest = std::make_unique<guest::GuestPart>(
      ctx, parts_.clock, parts_.injector, *part_.monitor, *part_.crossing,
      [ring = part_.locate](bool arrival) { ring->show(arrival); });
  part_.guest = guest.get();
  handlers_.guest = guest.get();
  parts.push_back(std::move(guest));
  return parts;
}

const guest::GuestRoute& Engine::guest_route() const {
  return part_.guest->route();
}

std::optional<kr_store::RosterNotSaved> Engine::change_roster(
    const std::function<void(kr_store::Roster&)>& change) {
  return part_.peer_list->change_roster(change);
}

const SeatEntry* Engine::connected_entry(const SeatId& seat) const {
  auto it = seats_.find(seat);
  return it == seats_.end() ? nullptr : &it->second;
}

void Engine::game_mode_changed() {
  part_.sound->game_mode_changed();
}

void Engine::listen_changed() {
  part_.sound->listen_changed();
}

std::string Engine::listen_sentence() const {
  return sound::listen_text(part_.sound->listen_where(), parts_.settings.audio.mic);
}

void Engine::set_listen(const std::optional<kr_core::ListenChoice>& choice,
                        std::function<void(kr_api::Response)> answer) {
  part_.desk_choices->set_listen(choice, std::move(answer));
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

std::vector<std::string> Engine::names_in_use(
    const std::vector<kr_store::PeerRecord>& peers) const {
  return part_.desk_table->names_in_use(peers);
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

edge::LayoutSources Engine::layout_sources() const {
  return part_.edges->layout_sources();
}

void Engine::layout_moved() {
  part_.edges->layout_moved();
}

void Engine::refresh_own_displays() {
  part_.edges->refresh_own_displays();
}

bool Engine::edges_lead_into_monitor() const {
  return part_.edges->edges_lead_into_monitor();
}

void Engine::start_move(const kr_core::gate::Move& move) {
  feed_gate(kr_core::gate::event::Move{move});
}

std::optional<std::uint32_t> Engine::link_us_to(const kr_core::id::SeatId& seat) const {
  return part_.source_route->link_us_to(seat);
}

std::vector<kr_api::UnpairedView> Engine::unpaired_views() {
  return part_.desk_table->unpaired_views();
}

void Engine::monitor_write_ended(std::uint8_t origin, std::uint32_t number, std::uint8_t outcome) {
  if (origin == 0) {
    feed_gate(kr_core::gate::event::MonitorWritten{number, outcome});
  } else {
    part_.guest->process_events(guest::event::MonitorWritten{outcome});
  }
}

}  // namespace korvaned::engine
