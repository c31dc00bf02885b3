#pragma once
// Watches another computer's pointer injected here and tells when it is pushed out through an
// exit that leads back to that computer: a pure core, fed with each injected move.

#include <cstdint>
#include <optional>
#include <vector>

#include "kr_core/layout/edge_exit.hpp"
#include "kr_core/layout/screens.hpp"
#include "kr_core/layout/side.hpp"
#include "kr_core/msg/desk_kinds.hpp"

namespace korvaned::engine::edge {

using kr_core::layout::PixelPoint;
using kr_core::layout::Rect;
using kr_core::layout::Side;

// After the pointer was placed, pushes are not looked at for this long.
inline constexpr std::uint64_t kArrivalGraceMs = 300;
// Pushes count together within this window; a push toward the entry side keeps it this long.
inline constexpr std::uint64_t kPressWindowMs = 400;
// A firm exit's pushes count together while no gap between them is longer than this.
inline constexpr std::uint64_t kFirmGapMs = 150;
// Push-outs are told at most once in this time.
inline constexpr std::uint64_t kEdgeOutSpacingMs = 1'000;
// No push-out when the entry side is unknown.
inline constexpr std::uint8_t kNoSide = 255;

// One stretch of a display's side that leads back to the host.
struct ExitSpan {
  Rect display;
  std::int32_t from = 0;  // along the side, this computer's pixels
  std::int32_t to = 0;    // exclusive
  Side side = Side::left;
  std::uint8_t firmness = 0;  // 0 none, 1 firm, 2 or more very firm
  // The display id the host knows it by; none: the exit cannot be told.
  std::optional<std::uint32_t> report_display;
};

struct PushOutRoute {
  std::uint64_t epoch = 0;
  std::vector<ExitSpan> exits;
  std::vector<Rect> hidden;
  std::int32_t push_px = 60;
};

struct PushCounters {
  std::uint32_t pushes = 0;
  std::uint32_t held_back = 0;
  std::uint32_t ignored = 0;
  std::int32_t largest = 0;
};

class PushOut {
 public:
  // A new edge route: armed, nothing pressed, nothing counted.
  void install(PushOutRoute route);
  void uninstall() { route_.reset(); }
  bool installed() const { return route_.has_value(); }
  // The arriving pointer was put in place (`at_entry`: at the route's entry point), having come
  // in through `entry_side` (kNoSide when not known).
  void placed(bool at_entry, std::uint8_t entry_side, std::uint64_t now);

  // One injected move of (dx, dy) at `now`, with the pointer position read afterwards and
  // whether the user is busy (a button held, or keys typed lately). The EdgeOut to send, when the
  // pointer was pushed out.
  std::optional<kr_core::msg::EdgeOut> on_move(std::int32_t dx, std::int32_t dy,
                                               std::optional<PixelPoint> cursor, bool busy,
                                               std::uint64_t now);
  // The EdgeOut went out at `now`.
  void sent(std::uint64_t now) { last_sent_ = now; }

  const PushCounters& counters() const { return counters_; }
  std::optional<PixelPoint> last_cursor() const { return last_cursor_; }

 private:
  struct Sample {
    PixelPoint at;
    std::uint64_t time = 0;
  };
  struct Press {
    std::size_t exit = 0;
    std::uint64_t start = 0;
    std::uint64_t last = 0;
    std::int32_t push = 0;
  };

  std::optional<kr_core::msg::EdgeOut> fire(std::size_t exit, std::int32_t along, bool busy,
                                            std::uint64_t now);
  std::optional<std::size_t> exit_at(PixelPoint p) const;
  bool in_hidden(PixelPoint p) const;

  std::optional<PushOutRoute> route_;
  bool placed_ = false;
  bool armed_ = false;
  std::uint64_t grace_until_ = 0;
  std::uint8_t entry_side_ = kNoSide;
  std::uint64_t entry_confirmed_ = 0;
  std::optional<Sample> previous_;
  std::optional<Press> press_;
  std::optional<std::uint64_t> last_sent_;
  std::optional<PixelPoint> last_cursor_;
  PushCounters counters_;
};

// The position along a side of `length` pixels of pixel `p` (from the side's start), in
// 1/65,536 of the side: the middle of the pixel, at most 65,535.
std::uint32_t along_fraction(std::int64_t p, std::int64_t length);

}  // namespace korvaned::engine::edge
