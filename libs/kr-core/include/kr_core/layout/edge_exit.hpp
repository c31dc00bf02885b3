#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kr_core/layout/screens.hpp"
#include "kr_core/layout/side.hpp"

namespace kr_core::msg {
enum class EdgeSpanKind : std::uint8_t;
}

namespace kr_core::layout {

// Two desk edges within this many tenths of a millimetre (1 mm) face each other.
inline constexpr double kFacingTenthsMm = 10;

// Where the pointer arrives after leaving through an exit.
struct Landing {
  std::size_t seat = 0;       // index of the target seat
  std::uint32_t display = 0;  // id of the target display
  std::int32_t along = 0;     // pixel position along the target side, target seat's pixels
  Side side = Side::left;
  bool operator==(const Landing&) const = default;
};

// One stretch of one side of one of this seat's displays through which the pointer leaves.
struct EdgeExit {
  // Position p along this side (this seat's pixels) maps to p × scale + offset along the
  // target side (the target seat's pixels).
  double offset = 0;
  double scale = 1;
  std::size_t seat = 0;       // index of the target seat
  std::uint32_t display = 0;  // this seat's display
  std::int32_t from = 0;      // inclusive, this seat's pixels along the side
  std::int32_t to = 0;        // exclusive
  std::uint32_t target = 0;   // the target display
  Side side = Side::left;
  Side target_side = Side::left;
  // Faces one of this seat's hidden displays and leads to the owner's shared display.
  bool through_panel = false;
  // The target display shows the shared monitor, but its seat does not own it now.
  bool to_hidden = false;
  bool corner = false;  // within a protected corner of the side
  bool portal = false;  // from a portal of the layout settings
  bool firm = false;    // asks a firmer push to cross; every portal exit is firm

  // How the exit travels: corner when it is a corner exit (corner wins over firm), else firm
  // when firm, else plain.
  msg::EdgeSpanKind kind() const;

  // Where a pointer leaving at `along` arrives; none when the target no longer exists.
  std::optional<Landing> land(std::span<const PlacedSeat> seats, std::int32_t along) const;

  bool operator==(const EdgeExit&) const = default;
};

// A stretch along one side, end exclusive.
struct Span {
  std::int32_t start = 0;
  std::int32_t end = 0;
  bool operator==(const Span&) const = default;
};

// A pixel in one seat's coordinates.
struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// Every exit of seat `index`: per display and side (left, right, top, bottom), own neighbours
// first, then crossings to other seats and through the shared monitor, then portals in what is
// left; each cut at the protected corners of `corner_px`.
std::vector<EdgeExit> edge_exits(std::span<const PlacedSeat> seats, std::size_t index,
                                 std::optional<std::size_t> owner, std::int32_t corner_px,
                                 std::span<const PlacedPortal> portals);

// The parts of [start, end) that no span of `taken` covers, ascending.
std::vector<Span> free_spans(std::int32_t start, std::int32_t end, std::span<const Span> taken);

// The point two pixels inside `side` of a display at `along`, kept inside the display.
PixelPoint entry_point(const Rect& rect, Side side, std::int32_t along);

}  // namespace kr_core::layout
