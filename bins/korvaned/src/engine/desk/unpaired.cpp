#include "engine/desk/unpaired.hpp"

#include <algorithm>
#include <limits>

namespace korvaned::engine::desk {
namespace {

struct Offset {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

// A told place moved by the offset, computed wide; none when it leaves the 32-bit range.
std::optional<kr_core::msg::Place> moved(const kr_core::msg::Place& at, const Offset& by) {
  const std::int64_t x = std::int64_t{at.x} + by.x;
  const std::int64_t y = std::int64_t{at.y} + by.y;
  if (!fits_i32(x) || !fits_i32(y)) return std::nullopt;
  return kr_core::msg::Place{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

}  // namespace

std::vector<UnpairedRow> merge_seat_table(
    const SeatId& own_id, const std::string& own_name, const std::vector<Paired>& roster,
    const std::map<SeatId, kr_core::msg::Desk>& desks,
    const std::map<kr_core::id::SeatName, kr_store::settings::DeskPoint>& places) {
  std::vector<const Paired*> tellers;
  for (const auto& p : roster) {
    if (desks.contains(p.id)) tellers.push_back(&p);
  }
  std::stable_sort(tellers.begin(), tellers.end(),
                   [](const Paired* a, const Paired* b) { return a->name < b->name; });

  auto is_known_id = [&](const SeatId& id) {
    return id == own_id ||
           std::any_of(roster.begin(), roster.end(), [&](const Paired& p) { return p.id == id; });
  };
  std::vector<UnpairedRow> rows;
  std::map<SeatId, std::size_t> row_of;
  for (const Paired* teller : tellers) {
    const kr_core::msg::Desk& desk = desks.at(teller->id);
    std::optional<Offset> offset;
    auto name = kr_core::id::SeatName::parse(teller->name);
    if (name.ok() && desk.at) {
      if (auto here = places.find(name.value()); here != places.end()) {
        offset = Offset{std::int64_t{here->second.x} - desk.at->x,
                        std::int64_t{here->second.y} - desk.at->y};
      }
    }
    for (const auto& seat : desk.seats) {
      if (is_known_id(seat.id)) continue;
      std::optional<kr_core::msg::Place> at;
      if (seat.at && offset) at = moved(*seat.at, *offset);
      if (auto found = row_of.find(seat.id); found != row_of.end()) {
        UnpairedRow& row = rows[found->second];
        row.via.push_back(teller->name);
        if (!row.at) row.at = at;
        if (!row.size) row.size = seat.size;
        continue;
      }
      const std::string& seat_name = seat.name.str();
      const bool taken = seat_name == own_name ||
                         std::any_of(roster.begin(), roster.end(),
                                     [&](const Paired& p) { return p.name == seat_name; }) ||
                         std::any_of(rows.begin(), rows.end(),
                                     [&](const UnpairedRow& r) { return r.name == seat_name; });
      if (taken) continue;
      row_of.emplace(seat.id, rows.size());
      rows.push_back(UnpairedRow{seat_name,
                                 seat.id.fingerprint(),
                                 {teller->name},
                                 std::nullopt,
                                 at,
                                 seat.size,
                                 seat.platform});
    }
  }
  std::sort(rows.begin(), rows.end(),
            [](const UnpairedRow& a, const UnpairedRow& b) { return a.name < b.name; });
  return rows;
}

}  // namespace korvaned::engine::desk
