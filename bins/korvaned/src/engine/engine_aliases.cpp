// The desk's aliases in force: the names in use on the desk and the aliases that do not clash
// with them, and the unpaired table with its aliases.

#include <mutex>
#include <shared_mutex>

#include "engine/engine.hpp"

namespace korvaned::engine {

std::vector<std::string> Engine::names_in_use(
    const std::vector<kr_store::PeerRecord>& peers) const {
  std::vector<std::string> names{parts_.own_name};
  for (const auto& p : peers) names.push_back(p.name.str());
  for (auto& row : merge_seat_table(peers)) names.push_back(std::move(row.name));
  return names;
}

kr_store::settings::Aliases Engine::seat_columns(
    const std::vector<kr_store::PeerRecord>& peers) const {
  kr_store::settings::Aliases in_force = parts_.settings.aliases;
  (void)desk::seat_range_iter(in_force.seats, names_in_use(peers));
  return in_force;
}

std::vector<desk::UnpairedRow> Engine::seat_rows() const {
  std::vector<desk::UnpairedRow> rows;
  kr_store::settings::Aliases in_force;
  {
    std::shared_lock lock(parts_.roster->lock);
    rows = merge_seat_table(parts_.roster->roster.peers);
    in_force = seat_columns(parts_.roster->roster.peers);
  }
  for (auto& row : rows) {
    auto name = kr_core::id::SeatName::parse(row.name);
    if (!name.ok()) continue;
    if (auto it = in_force.seats.find(name.value()); it != in_force.seats.end()) {
      row.alias = it->second;
    }
  }
  return rows;
}

}  // namespace korvaned::engine
