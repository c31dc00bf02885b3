#pragma once
// The home watch: the watched-edges setup the capture side gets while keyboard and mouse are at
// home, composed from the screen layout; a pure core.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/edge/screen_layout.hpp"
#include "kr_core/layout/edge_exit.hpp"
#include "kr_input/edge_watch.hpp"

namespace korvaned::engine::edge {

// The push distance the capture side gets is the setting held within these bounds.
inline constexpr std::uint32_t kMinPushPx = 10;
inline constexpr std::uint32_t kMaxPushPx = 2000;
// Protected corners are at most this long.
inline constexpr std::uint32_t kMaxCornerPx = 500;
// A firm push must be held this long.
inline constexpr std::uint64_t kHoldMs = 400;
// After the pointer was put back on coming home, pushes do not count for this long.
inline constexpr std::uint64_t kArrivalQuietMs = 300;

std::uint32_t watch_push_px(std::uint32_t setting);
std::int32_t watch_corner_px(std::uint32_t setting);

// How keyboard and mouse last came home: when, and at which side the pointer was put back.
struct Arrival {
  std::uint64_t at_ms = 0;
  std::optional<kr_core::layout::Side> side;
  // The pointer was put back where it crossed.
  bool put_back = false;
};

struct HomeWatch {
  kr_input::EdgeWatchRecord record;
  // The exits a push names by index: the layout's exits of this computer first, then the edges
  // that lead on only through the shared monitor.
  std::vector<kr_core::layout::EdgeExit> exits;
  std::size_t layout_rows = 0;
  ScreenLayout layout;
  std::size_t own = 0;
};

// The home watch of this computer in `layout`, serial not set; none when this computer is not in
// the layout or no edge leads anywhere. `monitor_rows`: add the edges that lead on only through
// the shared monitor.
std::optional<HomeWatch> compose_home_watch(ScreenLayout layout, std::uint32_t push_px,
                                            std::uint32_t corner_px, bool monitor_rows,
                                            const std::optional<Arrival>& arrival);

// Whether the capture side must be told: the spans, points, push distance or hold differ.
bool watch_changed(const kr_input::EdgeWatchRecord& sent, const kr_input::EdgeWatchRecord& now);

}  // namespace korvaned::engine::edge
