// The desk table: what this computer tells the computers it is paired with once a second, and
// the computers the paired ones told of that are not paired here.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/engine.hpp"
#include "kr_rt/log.hpp"

namespace korvaned::engine {
namespace {

using kr_core::gate::add_ms;

constexpr std::string_view kDeskFeature = "desk.peers.v1";

}  // namespace

std::vector<SeatId> Engine::seats_with(std::string_view feature,
                                       const std::optional<SeatId>& except) const {
  std::vector<SeatId> out;
  for (const auto& [id, entry] : seats_) {
    if (id != except && entry.has(feature)) out.push_back(id);
  }
  return out;
}

void Engine::desk_tick(std::uint64_t now) {
  if (seat_tick_ms_ && now < *seat_tick_ms_) return;
  seat_tick_ms_ = add_ms(now, kSeatTickMs);
  desk_round();
}

void Engine::desk_round() {
  const std::vector<SeatId> recipients = seats_with(kDeskFeature);
  std::erase_if(desk_sent_, [&](const auto& sent) {
    return std::find(recipients.begin(), recipients.end(), sent.first) == recipients.end();
  });

  std::vector<desk::DeskSource> sources;
  {
    std::shared_lock lock(parts_.roster->lock);
    const auto& peers = parts_.roster->roster.peers;
    std::erase_if(peer_desks_, [&](const auto& told) {
      return std::none_of(peers.begin(), peers.end(),
                          [&](const kr_store::PeerRecord& p) { return p.id == told.first; });
    });
    if (recipients.empty()) return;
    for (const auto& p : peers) {
      if (sources.size() == desk::kDeskRows) break;
      sources.push_back(desk::DeskSource{p.id, p.name, p.platform, std::nullopt, std::nullopt});
    }
  }

  const auto& places = parts_.settings.layout.seats;
  std::optional<kr_store::settings::DeskPoint> own;
  if (auto name = kr_core::id::SeatName::parse(parts_.own_name); name.ok()) {
    if (auto it = places.find(name.value()); it != places.end()) own = it->second;
  }
  const edge::LayoutSources layout = layout_sources();
  for (auto& s : sources) {
    if (auto it = places.find(s.name); it != places.end()) s.place = it->second;
    s.screens = edge::seat_displays(layout, s.id, s.name.view());
    if (!s.screens) {
      if (auto told = peer_displays_.find(s.id); told != peer_displays_.end()) {
        s.screens = told->second;
      }
    }
  }
  const kr_core::msg::Desk table = desk::build_desk(own, sources);

  for (const SeatId& to : recipients) {
    if (auto sent = desk_sent_.find(to); sent != desk_sent_.end() && sent->second == table) {
      continue;
    }
    if (parts_.link->send(to, table).ok()) desk_sent_.insert_or_assign(to, table);
  }
}

std::vector<desk::UnpairedRow> Engine::merge_seat_table(
    const std::vector<kr_store::PeerRecord>& peers) const {
  std::vector<desk::Paired> roster;
  roster.reserve(peers.size());
  for (const auto& p : peers) roster.push_back({p.id, p.name.str()});
  return desk::merge_seat_table(parts_.own_id, parts_.own_name, roster, peer_desks_,
                                parts_.settings.layout.seats);
}

}  // namespace korvaned::engine
