#include "kr_core/layout/geometry.hpp"

#include <algorithm>
#include <cmath>

#include "layout/ascii_case.hpp"
#include "layout/seat_placement.hpp"

namespace kr_core::layout {

namespace {

std::int64_t area(const Rect& r) {
  return static_cast<std::int64_t>(r.w) * static_cast<std::int64_t>(r.h);
}

bool model_key_is(const Display& display, std::string_view text) {
  auto key = display.model_key();
  return key && detail::eq_ignore_ascii_case(*key, text);
}

bool within_touch(double a, double b) {
  return std::abs(a - b) <= kTouchTenthsMm;
}

}  // namespace

double mm_per_px(const Screens& screens) {
  const Display* measured = nullptr;
  double measured_ratio = 0;
  for (const auto& d : screens.displays) {
    if (!d.mm) continue;
    const double ratio = static_cast<double>(d.mm->w) / static_cast<double>(d.rect.w);
    if (!std::isfinite(ratio) || !(ratio > 0)) continue;
    // Of equal areas the later display wins.
    if (measured == nullptr || area(d.rect) >= area(measured->rect)) {
      measured = &d;
      measured_ratio = ratio;
    }
  }
  if (measured != nullptr) return measured_ratio;
  if (!screens.physical) return kMmPerPx96;

  const Display* largest = nullptr;
  for (const auto& d : screens.displays) {
    if (largest == nullptr || area(d.rect) >= area(largest->rect)) largest = &d;
  }
  const std::uint16_t scale = largest == nullptr ? 100 : std::max(largest->scale, kMinScale);
  return kMmPerPxPerScale / scale;
}

std::optional<std::uint32_t> find_display(std::span<const Display> displays, std::uint32_t id,
                                          std::optional<std::string_view> model_key,
                                          bool with_builtin) {
  auto eligible = [&](const Display& d) { return with_builtin || !d.builtin; };
  auto by_id =
      std::find_if(displays.begin(), displays.end(), [&](const Display& d) { return d.id == id; });
  if (by_id != displays.end() && eligible(*by_id)) {
    if (!model_key) return id;
    auto key = by_id->model_key();
    if (!key || detail::eq_ignore_ascii_case(*key, *model_key)) return id;
  } else if (!model_key) {
    return std::nullopt;
  }
  // The id no longer names that model: look for the one display with the model key.
  std::optional<std::uint32_t> found;
  for (const auto& d : displays) {
    if (!eligible(d) || !model_key_is(d, *model_key)) continue;
    if (found) return std::nullopt;
    found = d.id;
  }
  return found;
}

std::optional<Screens> mark_shared(const Screens& screens, std::uint32_t id,
                                   std::optional<std::string_view> model_key,
                                   std::string_view panel) {
  auto meant = find_display(screens.displays, id, model_key, false);
  if (!meant) return std::nullopt;
  Screens marked = screens;
  // Ids are distinct in a seat's list, so the first with the id is the one found.
  bool placed = false;
  for (auto& d : marked.displays) {
    if (!placed && d.id == *meant) {
      d.panel = std::string(panel);
      placed = true;
    } else {
      d.panel.reset();
    }
  }
  return marked;
}

std::vector<std::uint32_t> hidden_displays(std::span<const PlacedSeat> seats, std::size_t index,
                                           std::optional<std::size_t> owner) {
  std::vector<std::uint32_t> ids;
  if (index >= seats.size() || owner == index) return ids;
  for (const auto& d : seats[index].screens.displays) {
    if (d.panel) ids.push_back(d.id);
  }
  return ids;
}

std::vector<DeskRect> desk_rects(const Screens& screens, DeskPoint place) {
  const auto placement = detail::SeatPlacement::of(screens, place);
  std::vector<DeskRect> rects;
  rects.reserve(screens.displays.size());
  for (const auto& d : screens.displays) rects.push_back(placement.desk_rect(d));
  return rects;
}

bool stands_apart(std::span<const PlacedSeat> seats, std::size_t index,
                  std::span<const PlacedPortal> portals) {
  if (index >= seats.size()) return false;
  for (const auto& p : portals) {
    if (p.a.seat == index || p.b.seat == index) return false;
  }
  const auto own = desk_rects(seats[index].screens, seats[index].place);
  for (std::size_t j = 0; j < seats.size(); ++j) {
    if (j == index) continue;
    for (const auto& a : desk_rects(seats[j].screens, seats[j].place)) {
      for (const auto& b : own) {
        const bool overlap_v = std::min(a.y + a.h, b.y + b.h) > std::max(a.y, b.y);
        const bool overlap_h = std::min(a.x + a.w, b.x + b.w) > std::max(a.x, b.x);
        const bool side_by_side = within_touch(b.x, a.x + a.w) || within_touch(b.x + b.w, a.x);
        const bool stacked = within_touch(b.y, a.y + a.h) || within_touch(b.y + b.h, a.y);
        if ((overlap_v && side_by_side) || (overlap_h && stacked)) return false;
      }
    }
  }
  return true;
}

}  // namespace kr_core::layout
