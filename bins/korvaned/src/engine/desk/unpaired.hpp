#pragma once

// The computers that share the desk but are not paired with this one, as the paired computers
// told them in their desk tables.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/msg/desk_kinds.hpp"
#include "kr_store/settings/layout.hpp"

namespace korvaned::engine::desk {

using kr_core::id::SeatId;

struct UnpairedRow {
  std::string name;
  std::string fingerprint;
  // The paired computers that told of it, in the order they were taken.
  std::vector<std::string> via;
  std::optional<std::string> alias;
  // Its place on this computer's desk.
  std::optional<kr_core::msg::Place> at;
  std::optional<kr_core::msg::Size> size;
  kr_core::Platform platform = kr_core::Platform::Other;
  bool operator==(const UnpairedRow&) const = default;
};

// A paired computer, by id and name.
struct Paired {
  SeatId id;
  std::string name;
};

// The unpaired table, ordered by name (byte order): one row per seat id and per name. A desk
// seat that is this computer or a paired one is left out, and so is one whose name is taken
// already. Places are moved onto this desk by where this computer placed the teller.
std::vector<UnpairedRow> merge_seat_table(
    const SeatId& own_id, const std::string& own_name, const std::vector<Paired>& roster,
    const std::map<SeatId, kr_core::msg::Desk>& desks,
    const std::map<kr_core::id::SeatName, kr_store::settings::DeskPoint>& places);

}  // namespace korvaned::engine::desk
