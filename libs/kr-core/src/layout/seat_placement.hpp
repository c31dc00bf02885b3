#pragma once

// Where one seat's pixels lie on the desk plane: pixel u of the seat lies at
// place + (u - origin) × s, with s in tenths of a millimetre per pixel.

#include <algorithm>
#include <cstdint>

#include "kr_core/layout/geometry.hpp"

namespace kr_core::layout::detail {

struct SeatPlacement {
  double s = 0;  // tenths of a millimetre per pixel
  std::int32_t min_x = 0;
  std::int32_t min_y = 0;
  DeskPoint place;

  static SeatPlacement of(const Screens& screens, DeskPoint place) {
    SeatPlacement p;
    p.s = mm_per_px(screens) * 10;
    p.place = place;
    bool first = true;
    for (const auto& d : screens.displays) {
      p.min_x = first ? d.rect.x : std::min(p.min_x, d.rect.x);
      p.min_y = first ? d.rect.y : std::min(p.min_y, d.rect.y);
      first = false;
    }
    return p;
  }

  double desk_x(double px) const { return (px - min_x) * s + place.x; }
  double desk_y(double px) const { return (px - min_y) * s + place.y; }

  DeskRect desk_rect(const Display& d) const {
    return DeskRect{d.id, desk_x(d.rect.x), desk_y(d.rect.y), d.rect.w * s, d.rect.h * s};
  }
};

}  // namespace kr_core::layout::detail
