#include "kr_core/layout/edge_exit.hpp"

#include <algorithm>
#include <cmath>

#include "kr_core/msg/desk_kinds.hpp"
#include "layout/saturating.hpp"
#include "layout/seat_placement.hpp"

namespace kr_core::layout {

using detail::sat_add;
using detail::sat_sub;
using detail::SeatPlacement;
using detail::to_i32;

namespace {

// A display's extent along one of its sides: y and height for left and right, x and width
// for top and bottom.
struct Extent {
  std::int32_t start;
  std::int32_t length;
  std::int32_t end() const { return sat_add(start, length); }
};

Extent extent_along(const Rect& r, Side side) {
  return is_vertical(side) ? Extent{r.y, r.h} : Extent{r.x, r.w};
}

std::int32_t clamp_to(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return std::min(std::max(v, lo), hi);
}

// The part of `side` of d that display e touches exactly, edge to edge; none when they do not
// touch or share no stretch.
std::optional<Span> touching(const Rect& d, const Rect& e, Side side) {
  bool touches = false;
  switch (side) {
    case Side::left:
      touches = sat_add(e.x, e.w) == d.x;
      break;
    case Side::right:
      touches = e.x == sat_add(d.x, d.w);
      break;
    case Side::top:
      touches = sat_add(e.y, e.h) == d.y;
      break;
    case Side::bottom:
      touches = e.y == sat_add(d.y, d.h);
      break;
  }
  if (!touches) return std::nullopt;
  const Extent a = extent_along(d, side);
  const Extent b = extent_along(e, side);
  const Span overlap{std::max(a.start, b.start), std::min(a.end(), b.end())};
  if (overlap.start >= overlap.end) return std::nullopt;
  return overlap;
}

// One display's edges on the desk plane.
struct DeskEdges {
  double left, right, top, bottom;

  static DeskEdges of(const SeatPlacement& p, const Display& d) {
    const DeskRect r = p.desk_rect(d);
    return DeskEdges{r.x, r.x + r.w, r.y, r.y + r.h};
  }

  double at(Side side) const {
    switch (side) {
      case Side::left:
        return left;
      case Side::right:
        return right;
      case Side::top:
        return top;
      case Side::bottom:
        return bottom;
    }
    return left;
  }
};

bool has_panel(const Display& d) {
  return d.panel.has_value();
}

bool all_panel(const Screens& s) {
  return std::all_of(s.displays.begin(), s.displays.end(), has_panel);
}

const Display* display_by_id(const Screens& s, std::uint32_t id) {
  for (const auto& d : s.displays) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// A stretch given in percent of a side, in pixels along it.
Span percent_stretch(const Extent& e, std::uint8_t from, std::uint8_t to) {
  auto at = [&](std::uint8_t percent) {
    const std::int64_t p = std::min<std::int64_t>(percent, 100);
    return detail::saturate_i32(e.start + p * e.length / 100);
  };
  return Span{at(from), at(to)};
}

class ExitFinder {
 public:
  ExitFinder(std::span<const PlacedSeat> seats, std::size_t k, std::optional<std::size_t> owner,
             std::int32_t corner_px, std::span<const PlacedPortal> portals)
      : seats_(seats), k_(k), owner_(owner), corner_px_(corner_px), portals_(portals) {
    placements_.reserve(seats.size());
    for (const auto& seat : seats) {
      placements_.push_back(SeatPlacement::of(seat.screens, seat.place));
    }
    owns_ = owner_ == k_;
    k_all_panel_ = all_panel(seats_[k_].screens);
  }

  std::vector<EdgeExit> run() {
    std::vector<EdgeExit> exits;
    for (const auto& d : seats_[k_].screens.displays) {
      // Someone else's picture is on the shared monitor here: it leads nowhere by itself.
      if (has_panel(d) && !owns_) continue;
      for (Side side : kSides) add_side(d, side, exits);
    }
    return exits;
  }

 private:
  bool panel_exception(std::size_t j) const {
    return owner_.has_value() && (all_panel(seats_[j].screens) || k_all_panel_);
  }

  void add_side(const Display& d, Side side, std::vector<EdgeExit>& exits) {
    const Extent ext = extent_along(d.rect, side);
    const std::int32_t start = ext.start;
    const std::int32_t end = ext.end();
    const std::int32_t corner_a = std::min(sat_add(start, corner_px_), end);
    const std::int32_t corner_b = std::max(sat_sub(end, corner_px_), corner_a);

    // Own visible neighbours: the pointer simply moves on there.
    std::vector<Span> own;
    for (const auto& e : seats_[k_].screens.displays) {
      if (e.id == d.id || (!owns_ && has_panel(e))) continue;
      if (auto part = touching(d.rect, e.rect, side)) own.push_back(*part);
    }

    std::vector<EdgeExit> candidates;
    add_crossings(d, side, candidates);
    add_through_panel(d, side, candidates);

    std::vector<Span> taken;
    for (const auto& e : seats_[k_].screens.displays) {
      if (e.id == d.id) continue;
      if (auto part = touching(d.rect, e.rect, side)) taken.push_back(*part);
    }
    for (const auto& c : candidates) {
      taken.push_back({clamp_to(c.from, start, end), clamp_to(c.to, start, end)});
    }
    add_portals(d, side, ext, taken, candidates);

    for (const auto& c : candidates) {
      const std::int32_t from = clamp_to(c.from, start, end);
      const std::int32_t to = clamp_to(c.to, start, end);
      const struct {
        Span piece;
        bool corner;
      } pieces[] = {
          {{from, std::min(to, corner_a)}, true},
          {{std::max(from, corner_a), std::min(to, corner_b)}, false},
          {{std::max(from, corner_b), to}, true},
      };
      for (const auto& p : pieces) {
        for (const Span& part : free_spans(p.piece.start, p.piece.end, own)) {
          EdgeExit exit = c;
          exit.display = d.id;
          exit.side = side;
          exit.from = part.start;
          exit.to = part.end;
          exit.corner = p.corner;
          exits.push_back(exit);
        }
      }
    }
  }

  // Displays of other seats whose facing edge lies within 1 mm on the desk.
  void add_crossings(const Display& d, Side side, std::vector<EdgeExit>& out) const {
    const SeatPlacement& pk = placements_[k_];
    const DeskEdges de = DeskEdges::of(pk, d);
    const bool vertical = is_vertical(side);
    const double min_k = vertical ? pk.min_y : pk.min_x;
    const double place_k = vertical ? pk.place.y : pk.place.x;
    for (std::size_t j = 0; j < seats_.size(); ++j) {
      if (j == k_ || seats_[j].screens.displays.empty()) continue;
      const SeatPlacement& pj = placements_[j];
      const bool every_display = owner_.has_value() && (j == *owner_ || panel_exception(j));
      const double min_j = vertical ? pj.min_y : pj.min_x;
      const double place_j = vertical ? pj.place.y : pj.place.x;
      for (const auto& f : seats_[j].screens.displays) {
        if (!every_display && has_panel(f)) continue;
        const DeskEdges fe = DeskEdges::of(pj, f);
        if (!(std::abs(de.at(side) - fe.at(opposite(side))) <= kFacingTenthsMm)) continue;
        const double lo = vertical ? std::max(de.top, fe.top) : std::max(de.left, fe.left);
        const double hi = vertical ? std::min(de.bottom, fe.bottom) : std::min(de.right, fe.right);
        if (!(hi - lo > 0)) continue;
        EdgeExit c;
        // The overlap in this seat's pixels, rounded inwards.
        c.from = to_i32(std::ceil(min_k + (lo - place_k) / pk.s));
        c.to = to_i32(std::floor(min_k + (hi - place_k) / pk.s));
        c.scale = pk.s / pj.s;
        c.offset = (place_k - min_k * pk.s - place_j) / pj.s + min_j;
        c.seat = j;
        c.target = f.id;
        c.target_side = opposite(side);
        c.to_hidden = has_panel(f) && (!owner_ || j != *owner_);
        out.push_back(c);
      }
    }
  }

  // This seat's hidden displays stand for the owner's shared display.
  void add_through_panel(const Display& d, Side side, std::vector<EdgeExit>& out) const {
    if (!owner_ || *owner_ == k_ || *owner_ >= seats_.size()) return;
    const auto& owner_displays = seats_[*owner_].screens.displays;
    auto shared = std::find_if(owner_displays.begin(), owner_displays.end(), has_panel);
    if (shared == owner_displays.end()) return;
    const Extent p = extent_along(shared->rect, side);
    for (const auto& h : seats_[k_].screens.displays) {
      if (!has_panel(h)) continue;
      auto part = touching(d.rect, h.rect, side);
      if (!part) continue;
      const Extent he = extent_along(h.rect, side);
      EdgeExit c;
      c.from = part->start;
      c.to = part->end;
      c.scale = static_cast<double>(p.length) / static_cast<double>(he.length);
      c.offset = p.start - he.start * c.scale;
      c.seat = *owner_;
      c.target = shared->id;
      c.target_side = opposite(side);
      c.through_panel = true;
      out.push_back(c);
    }
  }

  // Portals fill only what nothing else (nor an earlier portal) takes.
  void add_portals(const Display& d, Side side, const Extent& ext, std::vector<Span>& taken,
                   std::vector<EdgeExit>& out) const {
    auto on_this_side = [&](const PlacedEnd& e) {
      return e.seat == k_ && e.display == d.id && e.side == side;
    };
    for (const auto& portal : portals_) {
      const PlacedEnd* here = nullptr;
      const PlacedEnd* there = nullptr;
      if (on_this_side(portal.a) && portal.b.seat != k_) {
        here = &portal.a;
        there = &portal.b;
      } else if (on_this_side(portal.b) && portal.a.seat != k_) {
        here = &portal.b;
        there = &portal.a;
      } else {
        continue;
      }
      if (there->seat >= seats_.size()) continue;
      const Display* g = display_by_id(seats_[there->seat].screens, there->display);
      if (g == nullptr) continue;
      bool to_hidden = false;
      if (has_panel(*g)) {
        if (!owner_) continue;
        if (there->seat != *owner_) {
          if (!panel_exception(there->seat)) continue;
          to_hidden = true;
        }
      }
      const Span t = percent_stretch(ext, here->from, here->to);
      const Span o = percent_stretch(extent_along(g->rect, there->side), there->from, there->to);
      if (t.start >= t.end || o.start >= o.end) continue;
      const double r = static_cast<double>(static_cast<std::int64_t>(o.end) - o.start) /
                       static_cast<double>(static_cast<std::int64_t>(t.end) - t.start);
      for (const Span& part : free_spans(t.start, t.end, taken)) {
        EdgeExit c;
        c.from = part.start;
        c.to = part.end;
        c.scale = r;
        c.offset = o.start - t.start * r;
        c.seat = there->seat;
        c.target = g->id;
        c.target_side = there->side;
        c.portal = true;
        c.firm = true;
        c.to_hidden = to_hidden;
        out.push_back(c);
      }
      taken.push_back(t);
    }
  }

  std::span<const PlacedSeat> seats_;
  std::size_t k_;
  std::optional<std::size_t> owner_;
  std::int32_t corner_px_;
  std::span<const PlacedPortal> portals_;
  std::vector<SeatPlacement> placements_;
  bool owns_ = false;
  bool k_all_panel_ = false;
};

}  // namespace

std::vector<EdgeExit> edge_exits(std::span<const PlacedSeat> seats, std::size_t index,
                                 std::optional<std::size_t> owner, std::int32_t corner_px,
                                 std::span<const PlacedPortal> portals) {
  if (index >= seats.size() || seats[index].screens.displays.empty()) return {};
  return ExitFinder(seats, index, owner, corner_px, portals).run();
}

std::vector<Span> free_spans(std::int32_t start, std::int32_t end, std::span<const Span> taken) {
  std::vector<Span> spans{{start, end}};
  std::vector<Span> next;
  for (const Span& t : taken) {
    // A reversed span covers nothing; cutting with it would hand out its gap twice.
    if (t.start > t.end) continue;
    next.clear();
    for (const Span& s : spans) {
      if (s.start < t.end && t.start < s.end) {
        if (s.start < t.start) next.push_back({s.start, t.start});
        if (t.end < s.end) next.push_back({t.end, s.end});
      } else {
        next.push_back(s);
      }
    }
    spans.swap(next);
  }
  std::erase_if(spans, [](const Span& s) { return s.start >= s.end; });
  return spans;
}

msg::EdgeSpanKind EdgeExit::kind() const {
  if (corner) return msg::EdgeSpanKind::Corner;
  return firm ? msg::EdgeSpanKind::Firm : msg::EdgeSpanKind::Plain;
}

std::optional<Landing> EdgeExit::land(std::span<const PlacedSeat> seats, std::int32_t along) const {
  if (seat >= seats.size()) return std::nullopt;
  const Display* d = display_by_id(seats[seat].screens, target);
  if (d == nullptr) return std::nullopt;
  const std::int32_t t = to_i32(std::round(along * scale + offset));
  const Extent e = extent_along(d->rect, target_side);
  const std::int32_t last = sat_sub(e.end(), 1);
  return Landing{seat, d->id, clamp_to(t, e.start, last), target_side};
}

PixelPoint entry_point(const Rect& rect, Side side, std::int32_t along) {
  PixelPoint p;
  switch (side) {
    case Side::left:
      p = {sat_add(rect.x, 2), along};
      break;
    case Side::right:
      p = {sat_sub(sat_add(rect.x, rect.w), 3), along};
      break;
    case Side::top:
      p = {along, sat_add(rect.y, 2)};
      break;
    case Side::bottom:
      p = {along, sat_sub(sat_add(rect.y, rect.h), 3)};
      break;
  }
  const std::int32_t last_x = std::max(rect.x, sat_sub(sat_add(rect.x, rect.w), 1));
  const std::int32_t last_y = std::max(rect.y, sat_sub(sat_add(rect.y, rect.h), 1));
  return PixelPoint{clamp_to(p.x, rect.x, last_x), clamp_to(p.y, rect.y, last_y)};
}

}  // namespace kr_core::layout
