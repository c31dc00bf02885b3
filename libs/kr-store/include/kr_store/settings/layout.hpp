#pragma once

// The [layout] section: the screens of all computers on the desk and crossing at their edges.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kr_core/id.hpp"
#include "kr_core/layout/side.hpp"

namespace kr_store::settings {

// Where a seat's screens lie on the desk plane, in tenths of a millimetre.
struct DeskPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const DeskPoint&) const = default;
};

// The display the user marked by hand as the shared monitor.
struct SharedMark {
  std::uint32_t id = 0;
  std::optional<std::string> model;
  bool operator==(const SharedMark&) const = default;
};

// The stretch of an edge that a portal end covers, in percent of the edge's length.
struct Span {
  std::uint8_t start = 0;
  std::uint8_t end = 100;
  bool operator==(const Span&) const = default;
};

// One end of a portal: a stretch of one edge of one seat's display.
struct PortalEnd {
  kr_core::id::SeatName seat;
  std::uint32_t display = 0;
  kr_core::layout::Side side = kr_core::layout::Side::left;
  std::optional<std::string> model;
  Span span;
  bool operator==(const PortalEnd&) const = default;
};

// Joins two computers: the pointer pushed through one end arrives at the other.
struct Portal {
  PortalEnd a;
  PortalEnd b;
  bool operator==(const Portal&) const = default;
};

struct LayoutSettings {
  static constexpr std::uint32_t kDefaultPushPx = 60;
  static constexpr std::uint32_t kDefaultCornerPx = 32;

  // Crossing at screen edges is paused.
  bool pause = false;
  // How far the pointer is pushed past an edge before it crosses, in pixels.
  std::uint32_t push_px = kDefaultPushPx;
  // How many pixels at each end of an edge never cross.
  std::uint32_t corner_px = kDefaultCornerPx;
  // Where each placed seat's screens lie; a seat without an entry is not placed.
  std::map<kr_core::id::SeatName, DeskPoint> seats;
  std::map<kr_core::id::SeatName, SharedMark> shared;
  std::vector<Portal> portals;
  // Seats the saved layout leaves apart from every other computer.
  std::set<kr_core::id::SeatName> apart;

  bool operator==(const LayoutSettings&) const = default;
};

}  // namespace kr_store::settings
