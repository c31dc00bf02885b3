#include "engine/desk/desk_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kr_core/layout/geometry.hpp"

namespace korvaned::engine::desk {
namespace {

bool within(std::int64_t v) {
  return v >= -kPlaceLimit && v <= kPlaceLimit;
}

std::int64_t saturated_end(std::int32_t start, std::int32_t length) {
  const std::int64_t end = std::int64_t{start} + length;
  return std::clamp<std::int64_t>(end, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

// A pixel length in tenths of a millimetre, halves away from zero; none outside 1 to the limit.
std::optional<std::uint32_t> tenths(std::int64_t px, double mm_per_px) {
  const double v = std::round(static_cast<double>(px) * (mm_per_px * 10.0));
  if (!std::isfinite(v) || v < 1.0 || v > static_cast<double>(kSizeLimit)) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<kr_core::msg::Place> desk_place(const kr_store::settings::DeskPoint& point) {
  if (!within(point.x) || !within(point.y)) return std::nullopt;
  return kr_core::msg::Place{point.x, point.y};
}

std::optional<kr_core::msg::Size> desk_size(const kr_core::layout::Screens& screens) {
  if (screens.displays.empty()) return std::nullopt;
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = right;
  for (const auto& d : screens.displays) {
    left = std::min<std::int64_t>(left, d.rect.x);
    top = std::min<std::int64_t>(top, d.rect.y);
    right = std::max(right, saturated_end(d.rect.x, d.rect.w));
    bottom = std::max(bottom, saturated_end(d.rect.y, d.rect.h));
  }
  const double mm = kr_core::layout::mm_per_px(screens);
  auto w = tenths(right - left, mm);
  auto h = tenths(bottom - top, mm);
  if (!w || !h) return std::nullopt;
  return kr_core::msg::Size{*w, *h};
}

kr_core::msg::Desk build_desk(const std::optional<kr_store::settings::DeskPoint>& own,
                              const std::vector<DeskSource>& seats) {
  kr_core::msg::Desk desk;
  if (own) desk.at = desk_place(*own);
  for (const auto& s : seats) {
    if (desk.seats.size() == kDeskRows) break;
    kr_core::msg::DeskSeat row{s.name, s.id, std::nullopt, std::nullopt, s.platform};
    if (s.place) row.at = desk_place(*s.place);
    if (s.screens) row.size = desk_size(*s.screens);
    desk.seats.push_back(std::move(row));
  }
  return desk;
}

}  // namespace korvaned::engine::desk
