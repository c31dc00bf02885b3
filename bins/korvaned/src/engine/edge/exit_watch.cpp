#include "engine/edge/exit_watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/edge/side_extent.hpp"
#include "kr_core/layout/geometry.hpp"

namespace korvaned::engine::edge {
namespace {

namespace layout = kr_core::layout;
constexpr std::int64_t kUnits = 65536;

std::int32_t span_end(std::int64_t start, std::int64_t length, std::uint32_t at) {
  const std::int64_t a = std::min<std::int64_t>(at, kUnits);
  const std::int64_t up = (length * a + kUnits - 1) / kUnits;
  return saturate(start + std::min(length, up));
}

}  // namespace

ScaleChoice pointer_scale(std::string_view name, const std::optional<PointerTravel>& travel,
                          const std::optional<layout::Screens>& own,
                          const std::optional<layout::Screens>& other) {
  if (!travel || !travel->travels) return {};
  if (!travel->accelerated) {
    return {{},
            fmt::format("pointer motion from {}: raw mouse counts, on this computer's own curve",
                        name)};
  }
  if (!own || !other) {
    return {{},
            fmt::format("pointer motion from {}: as it moves its own, point for point (the "
                        "screens' sizes are not known)",
                        name)};
  }
  const double theirs = layout::mm_per_px(*other);
  const double ours = layout::mm_per_px(*own);
  const double ratio = theirs / ours;
  double scale = 1.0;
  if (std::isfinite(ratio) && std::fabs(ratio - 1.0) >= kScaleDeadBand) {
    scale = std::clamp(ratio, kMinScale, kMaxScale);
  }
  return {{0, 0, scale},
          fmt::format("pointer motion from {}: as it moves its own, {:.2f} of this computer's "
                      "units for each of its ({:.3f} mm against {:.3f} mm)",
                      name, scale, theirs, ours)};
}

std::int32_t edge_position(const layout::Rect& rect, layout::Side side, std::uint32_t along) {
  auto [start, length] = side_extent(rect, side);
  if (length < 2) length = 1;
  const std::int64_t a = std::min<std::int64_t>(along, kUnits);
  return saturate(start + std::min((length * a) / kUnits, length - 1));
}

std::optional<ExitPlan> plan_exits(const kr_core::msg::EdgeRoute& route,
                                   const layout::Screens& own) {
  auto hidden = [&](std::uint32_t id) {
    return std::find(route.hidden.begin(), route.hidden.end(), id) != route.hidden.end();
  };
  auto shown = [&](std::uint32_t id) -> const layout::Display* {
    for (const auto& d : own.displays) {
      if (d.id == id && !hidden(id)) return &d;
    }
    return nullptr;
  };
  ExitPlan plan;
  for (const auto& d : own.displays) {
    plan.all.push_back(d.rect);
    (hidden(d.id) ? plan.hidden : plan.visible).push_back(d.rect);
  }
  for (const auto& exit : route.exits) {
    const layout::Display* d = shown(exit.display);
    if (d == nullptr) continue;
    const auto [start, length] = side_extent(d->rect, exit.side);
    plan.spans.push_back({d->rect, span_end(start, length, exit.from),
                          span_end(start, length, exit.to), exit.side, exit.kind, d->id});
  }
  if (!route.entry) return std::nullopt;
  const layout::Display* d = shown(route.entry->display);
  if (d == nullptr) return std::nullopt;
  const layout::Rect& r = d->rect;
  const layout::Side side = route.entry->side;
  const std::int32_t p = edge_position(r, side, route.entry->along);
  const std::int32_t right = saturate(static_cast<std::int64_t>(r.x) + r.w);
  const std::int32_t bottom = saturate(static_cast<std::int64_t>(r.y) + r.h);
  layout::PixelPoint at;
  switch (side) {
    case layout::Side::left:
      at = {saturate(static_cast<std::int64_t>(r.x) + 2), p};
      break;
    case layout::Side::right:
      at = {saturate(static_cast<std::int64_t>(right) - 3), p};
      break;
    case layout::Side::top:
      at = {p, saturate(static_cast<std::int64_t>(r.y) + 2)};
      break;
    case layout::Side::bottom:
      at = {p, saturate(static_cast<std::int64_t>(bottom) - 3)};
      break;
  }
  at.x = std::clamp(at.x, r.x, std::max(r.x, saturate(static_cast<std::int64_t>(right) - 1)));
  at.y = std::clamp(at.y, r.y, std::max(r.y, saturate(static_cast<std::int64_t>(bottom) - 1)));
  plan.entry = at;
  plan.entry_side = side;
  return plan;
}

const layout::EdgeExit* exit_at(std::span<const layout::EdgeExit> exits, std::uint32_t display,
                                layout::Side side, std::int32_t position) {
  for (const auto& e : exits) {
    if (e.display == display && e.side == side && e.from <= position && position < e.to) {
      return &e;
    }
  }
  return nullptr;
}

}  // namespace korvaned::engine::edge
