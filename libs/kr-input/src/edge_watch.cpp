#include "kr_input/edge_watch.hpp"

#include <limits>

namespace kr_input {

namespace {

constexpr std::uint8_t kLeft = 0;
constexpr std::uint8_t kRight = 1;
constexpr std::uint8_t kTop = 2;

// The push of a motion toward a side: positive toward it.
std::int64_t push_toward(std::uint8_t side, std::int32_t dx, std::int32_t dy) {
  switch (side) {
    case kLeft:
      return -std::int64_t{dx};
    case kRight:
      return dx;
    case kTop:
      return -std::int64_t{dy};
    default:
      return dy;
  }
}

std::int32_t along_edge(std::uint8_t side, std::int32_t x, std::int32_t y) {
  return side == kLeft || side == kRight ? y : x;
}

std::uint32_t saturating_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

// The last column or row of a rectangle that starts at `start` and spans `size`.
std::int64_t last_of(std::int32_t start, std::int32_t size) {
  return std::int64_t{start} + size - 1;
}

}  // namespace

bool EdgeRect::contains(std::int32_t px, std::int32_t py) const {
  return px >= x && std::int64_t{px} < std::int64_t{x} + width && py >= y &&
         std::int64_t{py} < std::int64_t{y} + height;
}

EdgeWatch::EdgeWatch(EdgeWatchRecord record)
    : record_(std::move(record)), side_(record_.remembered_side), waiting_(record_.waiting) {}

std::optional<std::size_t> EdgeWatch::portal_at(std::int32_t x, std::int32_t y) const {
  for (std::size_t i = 0; i < record_.portals.size(); ++i) {
    const EdgePortal& p = record_.portals[i];
    bool on_line = false;
    switch (p.side) {
      case kLeft:
        on_line = x == p.x && y >= p.y && y <= last_of(p.y, p.height);
        break;
      case kRight:
        on_line = x == last_of(p.x, p.width) && y >= p.y && y <= last_of(p.y, p.height);
        break;
      case kTop:
        on_line = y == p.y && x >= p.x && x <= last_of(p.x, p.width);
        break;
      default:
        on_line = y == last_of(p.y, p.height) && x >= p.x && x <= last_of(p.x, p.width);
        break;
    }
    const std::int32_t along = along_edge(p.side, x, y);
    if (on_line && along >= p.from && along < p.to) return i;
  }
  return std::nullopt;
}

std::optional<EdgeHit> EdgeWatch::fire(std::size_t portal, std::int32_t along, bool any_held) {
  push_.reset();
  seen_ = saturating_inc(seen_);
  if (any_held) {
    vetoed_ = saturating_inc(vetoed_);
    return std::nullopt;
  }
  return EdgeHit{portal, along};
}

std::optional<EdgeHit> EdgeWatch::jump(const Point& now_at, bool any_held) {
  if (!last_ || now_at.time - last_->time > record_.pause_ms) return std::nullopt;
  const auto portal = portal_at(last_->x, last_->y);
  if (!portal) return std::nullopt;
  const EdgePortal& p = record_.portals[*portal];
  bool beyond = false;
  switch (p.side) {
    case kLeft:
      beyond = now_at.x < last_->x;
      break;
    case kRight:
      beyond = now_at.x > last_->x;
      break;
    case kTop:
      beyond = now_at.y < last_->y;
      break;
    default:
      beyond = now_at.y > last_->y;
      break;
  }
  if (!beyond) return std::nullopt;
  return fire(*portal, along_edge(p.side, last_->x, last_->y), any_held);
}

std::optional<EdgeHit> EdgeWatch::sample(std::uint64_t now_ms, std::int32_t x, std::int32_t y,
                                         std::int32_t dx, std::int32_t dy, bool any_held) {
  const std::optional<Point> earlier = last_;
  const Point here{x, y, now_ms};
  last_ = here;

  // A remembered side holds while the pointer keeps pushing at it without a 300 ms pause.
  if (side_) {
    if (!side_time_) side_time_ = now_ms;
    if (push_toward(*side_, dx, dy) < 0 || now_ms - *side_time_ >= kRememberedSideMs) {
      side_.reset();
      side_time_.reset();
    } else {
      side_time_ = now_ms;
    }
  }

  const bool in_display = [&] {
    for (const EdgeRect& r : record_.displays) {
      if (r.contains(x, y)) return true;
    }
    return false;
  }();
  if (waiting_) {
    if (in_display || portal_at(x, y)) return std::nullopt;
    waiting_ = false;
  }
  if (record_.quiet_until && now_ms < *record_.quiet_until) {
    if (push_) held_back_ = saturating_inc(held_back_);
    push_.reset();
    return std::nullopt;
  }
  if (in_display) {
    push_.reset();
    last_ = earlier;
    auto hit = jump(here, any_held);
    last_ = here;
    return hit;
  }

  const auto portal = portal_at(x, y);
  if (!portal) {
    push_.reset();
    return std::nullopt;
  }
  const EdgePortal& p = record_.portals[*portal];
  if (side_ && *side_ == p.side) {
    if (push_toward(p.side, dx, dy) > 0) held_back_ = saturating_inc(held_back_);
    push_.reset();
    return std::nullopt;
  }
  const std::int64_t toward = push_toward(p.side, dx, dy);
  if (toward < 0) {
    push_.reset();
    return std::nullopt;
  }
  if (toward == 0) return std::nullopt;

  bool goes_on = false;
  if (push_ && push_->portal == *portal) {
    goes_on = p.resistance == 0 ? now_ms - push_->start <= record_.pause_ms
                                : now_ms - push_->last <= kPushGapMs;
  }
  if (goes_on) {
    push_->sum += toward;
    push_->last = now_ms;
  } else {
    push_ = Push{*portal, now_ms, now_ms, toward};
  }

  const std::int64_t unit = record_.push_px < 2 ? 1 : record_.push_px;
  std::int64_t need = unit;
  std::uint64_t min_ms = 0;
  if (p.resistance == 1) {
    need = unit * 3;
    min_ms = 400;
  } else if (p.resistance >= 2) {
    need = unit * 5;
    min_ms = 700;
  }
  if (push_->sum >= need && now_ms - push_->start >= min_ms) {
    return fire(*portal, along_edge(p.side, x, y), any_held);
  }
  return std::nullopt;
}

}  // namespace kr_input
