#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kr_core::locate {

// A pause this long between motions starts every stroke afresh.
inline constexpr std::uint64_t kStrokePauseMs = 250;
// A stroke must run back at least this far from the farthest point of the one before.
inline constexpr std::int64_t kStrokeUnits = 120;
// Four reversals on one axis within this time make a shake.
inline constexpr std::uint64_t kShakeWithinMs = 600;
inline constexpr std::size_t kShakeReversals = 4;
// How long a recognised shake is shown; no motion is tracked meanwhile.
inline constexpr std::uint64_t kShowMs = 1000;

// Recognises a shake of the mouse (quick back-and-forth strokes) from its motion.
class Shake {
 public:
  // The motion of one axis since it was last cleared.
  struct Axis {
    std::vector<std::uint64_t> reversals;  // times in milliseconds
    std::int64_t pos = 0;                  // motion summed
    std::int64_t anchor = 0;
    std::int64_t extreme = 0;
    std::int8_t dir = 0;  // 0 none yet, 1 increasing, -1 decreasing

    void clear();
    bool operator==(const Axis&) const = default;
  };

  // Feeds one motion at `now_ms`; gives the end time of a newly recognised shake.
  std::optional<std::uint64_t> feed(std::uint64_t now_ms, std::int32_t dx, std::int32_t dy);

  std::optional<std::uint64_t> last() const { return last_; }
  std::optional<std::uint64_t> until() const { return until_; }
  const Axis& x() const { return x_; }
  const Axis& y() const { return y_; }

 private:
  std::optional<std::uint64_t> last_;
  std::optional<std::uint64_t> until_;
  Axis x_;
  Axis y_;
};

}  // namespace kr_core::locate
