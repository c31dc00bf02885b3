#pragma once

// The desk table this computer tells the computers it is paired with: its own place, and each
// paired computer's place and the size of its screens, in tenths of a millimetre.

#include <cstdint>
#include <optional>
#include <vector>

#include "kr_core/layout/screens.hpp"
#include "kr_core/msg/desk_kinds.hpp"
#include "kr_store/settings/layout.hpp"

namespace korvaned::engine::desk {

// A desk table names at most this many paired computers.
inline constexpr std::size_t kDeskRows = 16;
// Places lie within this many tenths of a millimetre of the origin, on both axes.
inline constexpr std::int64_t kPlaceLimit = 1'000'000;
// Sizes lie within 1 and this many tenths of a millimetre, on both axes.
inline constexpr std::int64_t kSizeLimit = 1'000'000;

// A stored place, when both coordinates lie within the limit.
std::optional<kr_core::msg::Place> desk_place(const kr_store::settings::DeskPoint& point);

// The size of the box around all displays, in tenths of a millimetre at the list's millimetres
// per pixel; none without displays or when either side falls outside 1 to the limit.
std::optional<kr_core::msg::Size> desk_size(const kr_core::layout::Screens& screens);

// One paired computer as the table is built from it.
struct DeskSource {
  kr_core::id::SeatId id;
  kr_core::id::SeatName name;
  kr_core::Platform platform = kr_core::Platform::Other;
  std::optional<kr_store::settings::DeskPoint> place;
  std::optional<kr_core::layout::Screens> screens;
};

// The table from this computer's own stored place and its first paired computers, in order.
kr_core::msg::Desk build_desk(const std::optional<kr_store::settings::DeskPoint>& own,
                              const std::vector<DeskSource>& seats);

}  // namespace korvaned::engine::desk
