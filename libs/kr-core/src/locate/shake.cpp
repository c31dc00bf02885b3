#include "kr_core/locate/shake.hpp"

#include <algorithm>
#include <limits>

namespace kr_core::locate {

namespace {

// Motion sums never wrap, however long the mouse moves one way.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t s = 0;
  if (__builtin_add_overflow(a, b, &s)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return s;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t s = 0;
  if (__builtin_sub_overflow(a, b, &s)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return s;
}

// Moves one axis by `delta`; true when the axis reversed.
bool step(Shake::Axis& a, std::int32_t delta) {
  a.pos = sat_add(a.pos, delta);
  if (a.dir != 0) {
    const std::int64_t gone = sat_sub(a.pos, a.extreme);
    const std::int64_t along = a.dir > 0 ? gone : sat_sub(0, gone);
    if (along > 0) {
      a.extreme = a.pos;
    } else if (along <= -kStrokeUnits) {
      a.anchor = a.extreme;
      a.extreme = a.pos;
      a.dir = static_cast<std::int8_t>(-a.dir);
      return true;
    }
    return false;
  }
  const std::int64_t moved = sat_sub(a.pos, a.anchor);
  if (moved >= kStrokeUnits || moved <= -kStrokeUnits) {
    a.dir = a.pos > a.anchor ? 1 : -1;
    a.extreme = a.pos;
  }
  return false;
}

// Notes a reversal at `now`; true when it completes a shake.
bool note_reversal(Shake::Axis& a, std::uint64_t now) {
  std::erase_if(a.reversals,
                [&](std::uint64_t t) { return t <= now && now - t >= kShakeWithinMs; });
  const bool shake = a.reversals.size() + 1 >= kShakeReversals;
  a.reversals.push_back(now);
  return shake;
}

}  // namespace

void Shake::Axis::clear() {
  reversals.clear();
  pos = 0;
  anchor = 0;
  extreme = 0;
  dir = 0;
}

std::optional<std::uint64_t> Shake::feed(std::uint64_t now_ms, std::int32_t dx, std::int32_t dy) {
  if (dx == 0 && dy == 0) return std::nullopt;
  if (last_ && now_ms > *last_ && now_ms - *last_ >= kStrokePauseMs) {
    x_.clear();
    y_.clear();
  }
  last_ = now_ms;
  if (until_ && now_ms < *until_) return std::nullopt;

  const bool x_reversed = step(x_, dx);
  const bool y_reversed = step(y_, dy);
  bool shake = false;
  if (x_reversed) shake = note_reversal(x_, now_ms) || shake;
  if (y_reversed) shake = note_reversal(y_, now_ms) || shake;
  if (!shake) return std::nullopt;

  x_.clear();
  y_.clear();
  until_ = now_ms > std::numeric_limits<std::uint64_t>::max() - kShowMs
               ? std::numeric_limits<std::uint64_t>::max()
               : now_ms + kShowMs;
  return until_;
}

}  // namespace kr_core::locate
