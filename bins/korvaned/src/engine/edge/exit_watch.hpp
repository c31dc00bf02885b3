#pragma once
// Another computer's pointer crossing onto this one at an edge: how its motion is scaled, where
// it is put, and which of this computer's edges lead back; a pure core.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kr_core/layout/edge_exit.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/msg/desk_kinds.hpp"
#include "kr_core/result.hpp"

namespace korvaned::engine::edge {

// Motion from the other computer is multiplied by `scale`; the carries keep the fractions of a
// pixel not yet applied.
struct PointerMapping {
  double carry_x = 0;
  double carry_y = 0;
  double scale = 1.0;
  bool operator==(const PointerMapping&) const = default;
};

// Scales closer to 1 than this count as 1; others are held within the bounds.
inline constexpr double kScaleDeadBand = 0.05;
inline constexpr double kMinScale = 0.25;
inline constexpr double kMaxScale = 4.0;

// How the other computer sends its pointer, as its route's preparation said.
struct PointerTravel {
  bool accelerated = false;
  bool travels = false;
};

struct ScaleChoice {
  PointerMapping mapping;
  std::optional<std::string> line;  // the INFO line to log, when one
};

// The mapping for another computer `name`'s pointer motion from the two display lists (either
// none when not known).
ScaleChoice pointer_scale(std::string_view name, const std::optional<PointerTravel>& travel,
                          const std::optional<kr_core::layout::Screens>& own,
                          const std::optional<kr_core::layout::Screens>& other);

// The pixel position at `along` (1/65,536 of the side) on a display's side: at most its last
// pixel.
std::int32_t edge_position(const kr_core::layout::Rect& rect, kr_core::layout::Side side,
                           std::uint32_t along);

// One watched stretch of one of this computer's edges.
struct WatchedSpan {
  kr_core::layout::Rect rect;
  std::int32_t from = 0;
  std::int32_t to = 0;
  kr_core::layout::Side side = kr_core::layout::Side::left;
  kr_core::msg::EdgeSpanKind kind = kr_core::msg::EdgeSpanKind::Plain;
  std::uint32_t display = 0;
  bool operator==(const WatchedSpan&) const = default;
};

// What an edge route sets up here: the exits, the rectangles shown and all, and where the pointer
// enters.
struct ExitPlan {
  std::vector<WatchedSpan> spans;
  std::vector<kr_core::layout::Rect> visible;
  std::vector<kr_core::layout::Rect> all;
  std::vector<kr_core::layout::Rect> hidden;
  kr_core::layout::PixelPoint entry;
  kr_core::layout::Side entry_side = kr_core::layout::Side::left;
};

// The plan for an edge route on this computer's displays; none when the pointer would enter a
// display this computer does not show (or no entry was given).
std::optional<ExitPlan> plan_exits(const kr_core::msg::EdgeRoute& route,
                                   const kr_core::layout::Screens& own);

// The first exit of `exits` on `display`'s `side` that holds `position`.
const kr_core::layout::EdgeExit* exit_at(std::span<const kr_core::layout::EdgeExit> exits,
                                         std::uint32_t display, kr_core::layout::Side side,
                                         std::int32_t position);

}  // namespace korvaned::engine::edge
