// The engine's parts that answer for themselves, and the view of the engine they work through.

#include "engine/desk/desk_choices.hpp"
#include "engine/desk/desk_part.hpp"
#include "engine/clipboard/clipboard.hpp"
#include "engine/engine.hpp"
#include "engine/files/files_part.hpp"
#include "engine/guest/guest_meter.hpp"
#include "engine/headset/headset.hpp"
#include "engine/lock/lock_keeper.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/pairing/pairing.hpp"
#include "engine/requests/arms.hpp"

namespace korvaned::engine {

std::vector<std::unique_ptr<Subsystem>> Engine::make_subsystems() {
  EngineContext& ctx = *this;
  std::vector<std::unique_ptr<Subsystem>> parts;
  auto desk_table = std::make_unique<desk::DeskTable>(ctx, parts_.own_id);
  desk_table_ = desk_table.get();
  parts.push_back(std::move(desk_table));
  parts.push_back(std::make_unique<files::FilesPart>(ctx, parts_.files));
  parts.push_back(
      std::make_unique<lock::LockKeeper>(ctx, std::exchange(parts_.lock, std::nullopt)));
  parts.push_back(std::make_unique<pairing::Pairing>(ctx));
  parts.push_back(std::make_unique<headset::Headset>(ctx, std::move(parts_.headset_steps),
                                                     std::move(parts_.bluetooth)));
  auto desk_choices = std::make_unique<desk::DeskChoices>(ctx, parts_.wall);
  desk_choices_ = desk_choices.get();
  parts.push_back(std::move(desk_choices));
  auto monitor = std::make_unique<monitor::Monitor>(
      ctx, std::exchange(parts_.monitor, std::nullopt), std::move(parts_.panel));
  monitor_ = monitor.get();
  parts.push_back(std::move(monitor));
  auto clipboard = std::make_unique<clipboard::Clipboard>(
      ctx, std::move(parts_.clipboard), std::move(parts_.image_slot), parts_.files);
  clipboard_ = clipboard.get();
  parts.push_back(std::move(clipboard));
  auto guest_meter = std::make_unique<guest::GuestMeter>(ctx, parts_.clock);
  guest_meter_ = guest_meter.get();
  parts.push_back(std::move(guest_meter));
  return parts;
}

std::optional<kr_store::RosterNotSaved> Engine::change_roster(
    const std::function<void(kr_store::Roster&)>& change) {
  return requests::Arms::change_roster(*this, change);
}

std::vector<std::string> Engine::names_in_use(
    const std::vector<kr_store::PeerRecord>& peers) const {
  return desk_table_->names_in_use(peers);
}

std::vector<SeatId> Engine::seats_with(std::string_view feature,
                                       const std::optional<SeatId>& except) const {
  std::vector<SeatId> out;
  for (const auto& [id, entry] : seats_) {
    if (id != except && entry.has(feature)) out.push_back(id);
  }
  return out;
}

void Engine::monitor_write_ended(std::uint8_t origin, std::uint32_t number, std::uint8_t outcome) {
  if (origin == 0) {
    feed_gate(kr_core::gate::event::MonitorWritten{number, outcome});
  } else {
    process_events(guest::event::MonitorWritten{outcome});
  }
}

}  // namespace korvaned::engine
