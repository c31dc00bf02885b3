#include "engine/edge/push_out.hpp"

#include <algorithm>
#include <limits>

#include "engine/edge/side_extent.hpp"

namespace korvaned::engine::edge {

namespace {

constexpr std::uint32_t kMaxAlong = 65'535;

std::int32_t neg(std::int32_t v) {
  return saturate(-static_cast<std::int64_t>(v));
}
std::int32_t add(std::int32_t a, std::int32_t b) {
  return saturate(std::int64_t{a} + b);
}

// The motion toward `side`.
std::int32_t toward(Side side, std::int32_t dx, std::int32_t dy) {
  switch (side) {
    case Side::left:
      return neg(dx);
    case Side::right:
      return dx;
    case Side::top:
      return neg(dy);
    case Side::bottom:
      break;
  }
  return dy;
}

bool vertical(Side side) {
  return side == Side::left || side == Side::right;
}

std::int32_t along_of(Side side, PixelPoint p) {
  return vertical(side) ? p.y : p.x;
}

bool inside(const Rect& r, PixelPoint p) {
  return p.x >= r.x && p.x < add(r.x, r.w) && p.y >= r.y && p.y < add(r.y, r.h);
}

// Whether `p` lies past the edge of `r` on `side`.
bool beyond(const Rect& r, Side side, PixelPoint p) {
  switch (side) {
    case Side::left:
      return p.x < r.x;
    case Side::right:
      return p.x >= add(r.x, r.w);
    case Side::top:
      return p.y < r.y;
    case Side::bottom:
      break;
  }
  return p.y >= add(r.y, r.h);
}

// Whether `p` lies on the edge line of `r` on `side`, within the display along it.
bool on_edge(const Rect& r, Side side, PixelPoint p) {
  switch (side) {
    case Side::left:
      return p.x == r.x && p.y >= r.y && p.y < add(r.y, r.h);
    case Side::right:
      return p.x == add(r.x, r.w) - 1 && p.y >= r.y && p.y < add(r.y, r.h);
    case Side::top:
      return p.y == r.y && p.x >= r.x && p.x < add(r.x, r.w);
    case Side::bottom:
      break;
  }
  return p.y == add(r.y, r.h) - 1 && p.x >= r.x && p.x < add(r.x, r.w);
}

}  // namespace

std::uint32_t along_fraction(std::int64_t p, std::int64_t length) {
  length = std::max<std::int64_t>(length, 1);
  p = std::clamp<std::int64_t>(p, 0, length - 1);
  const std::int64_t along = (2 * p + 1) * 65'536 / (2 * length);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(along, kMaxAlong));
}

void PushOut::install(PushOutRoute route) {
  route_ = std::move(route);
  armed_ = true;
  press_.reset();
  previous_.reset();
  counters_ = {};
}

void PushOut::placed(bool at_entry, std::uint8_t entry_side, std::uint64_t now) {
  placed_ = at_entry;
  entry_side_ = entry_side;
  entry_confirmed_ = now;
  grace_until_ = now + kArrivalGraceMs;
  press_.reset();
  previous_.reset();
}

std::optional<std::size_t> PushOut::exit_at(PixelPoint p) const {
  for (std::size_t i = 0; i < route_->exits.size(); ++i) {
    const ExitSpan& e = route_->exits[i];
    const std::int32_t along = along_of(e.side, p);
    if (on_edge(e.display, e.side, p) && along >= e.from && along < e.to) return i;
  }
  return std::nullopt;
}

bool PushOut::in_hidden(PixelPoint p) const {
  return std::any_of(route_->hidden.begin(), route_->hidden.end(),
                     [&](const Rect& r) { return inside(r, p); });
}

std::optional<kr_core::msg::EdgeOut> PushOut::on_move(std::int32_t dx, std::int32_t dy,
                                                      std::optional<PixelPoint> cursor, bool busy,
                                                      std::uint64_t now) {
  if (!route_ || !placed_ || !cursor) return std::nullopt;
  const PixelPoint p = *cursor;
  last_cursor_ = p;
  const std::optional<Sample> before = previous_;
  previous_ = Sample{p, now};

  if (entry_side_ != kNoSide) {
    const auto motion = toward(static_cast<Side>(entry_side_ & 3), dx, dy);
    if (entry_side_ <= 3 && motion >= 0 && now - entry_confirmed_ < kArrivalGraceMs) {
      entry_confirmed_ = now;
    } else {
      entry_side_ = kNoSide;
    }
  }
  if (!armed_) {
    if (exit_at(p) || in_hidden(p)) return std::nullopt;
    armed_ = true;
  }
  auto count_ignored = [&] {
    if (counters_.ignored < std::numeric_limits<std::uint32_t>::max()) ++counters_.ignored;
  };
  if (now < grace_until_) {
    press_.reset();
    count_ignored();
    return std::nullopt;
  }
  if (in_hidden(p)) {
    press_.reset();
    if (!before || now - before->time > kPressWindowMs) return std::nullopt;
    for (std::size_t i = 0; i < route_->exits.size(); ++i) {
      const ExitSpan& e = route_->exits[i];
      const std::int32_t along = along_of(e.side, before->at);
      if (inside(e.display, before->at) && along >= e.from && along < e.to &&
          beyond(e.display, e.side, p)) {
        return fire(i, along, busy, now);
      }
    }
    return std::nullopt;
  }
  const auto found = exit_at(p);
  if (!found) {
    press_.reset();
    return std::nullopt;
  }
  const ExitSpan& e = route_->exits[*found];
  if (entry_side_ != kNoSide && entry_side_ == static_cast<std::uint8_t>(e.side)) {
    press_.reset();
    count_ignored();
    return std::nullopt;
  }
  const std::int32_t push = toward(e.side, dx, dy);
  if (push < 0) {
    press_.reset();
    return std::nullopt;
  }
  if (push == 0) return std::nullopt;
  const bool firm = e.firmness >= 1;
  const std::uint64_t dwell = e.firmness >= 2 ? 700 : firm ? kPressWindowMs : 0;
  const std::int64_t factor = e.firmness >= 2 ? 5 : firm ? 3 : 1;
  const bool same = press_ && press_->exit == *found;
  const bool goes_on = firm ? same && now - press_->last <= kFirmGapMs
                            : same && now - press_->start <= kPressWindowMs;
  Press next = goes_on ? *press_ : Press{*found, now, now, 0};
  next.push = add(next.push, push);
  next.last = now;
  if (counters_.pushes < std::numeric_limits<std::uint32_t>::max()) ++counters_.pushes;
  counters_.largest = std::max(counters_.largest, next.push);
  const std::int64_t threshold = std::max<std::int32_t>(route_->push_px, 1);
  if (next.push < factor * threshold || now - next.start < dwell) {
    press_ = next;
    return std::nullopt;
  }
  return fire(*found, along_of(e.side, p), busy, now);
}

std::optional<kr_core::msg::EdgeOut> PushOut::fire(std::size_t exit, std::int32_t along, bool busy,
                                                   std::uint64_t now) {
  press_.reset();
  previous_.reset();
  if (busy) {
    if (counters_.held_back < std::numeric_limits<std::uint32_t>::max()) ++counters_.held_back;
    return std::nullopt;
  }
  const ExitSpan& e = route_->exits[exit];
  if ((last_sent_ && now - *last_sent_ < kEdgeOutSpacingMs) || !e.report_display) {
    return std::nullopt;
  }
  const bool v = vertical(e.side);
  const std::int64_t length = v ? e.display.h : e.display.w;
  const std::int64_t origin = v ? e.display.y : e.display.x;
  kr_core::msg::EdgeOut out;
  out.epoch = route_->epoch;
  out.at.display = *e.report_display;
  out.at.side = e.side;
  out.at.along = along_fraction(std::int64_t{along} - origin, length);
  return out;
}

}  // namespace korvaned::engine::edge
