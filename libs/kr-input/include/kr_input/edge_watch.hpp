#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kr_input {

// A segment of a display's edge that leads to another computer.
struct EdgePortal {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t from = 0;  // the span along the edge in which a push counts: [from, to)
  std::int32_t to = 0;
  std::uint8_t side = 0;        // 0 left, 1 right, 2 top, 3 bottom
  std::uint8_t resistance = 0;  // 0 none, 1 some, 2 more
};

struct EdgeRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool contains(std::int32_t px, std::int32_t py) const;
};

// The edge watch the engine hands over.
struct EdgeWatchRecord {
  enum class Kind : std::uint8_t { Watch, WatchQuiet, Stop };
  Kind kind = Kind::Watch;
  std::optional<std::uint64_t> quiet_until;  // present exactly for WatchQuiet
  std::vector<EdgePortal> portals;
  // Where the pointer is not at a portal: a cursor inside one of these is never tested.
  std::vector<EdgeRect> displays;
  std::uint64_t pause_ms = 0;  // how long a push without resistance may pause and still count
  std::uint32_t watch_id = 0;
  std::uint32_t push_px = 1;  // push unit in mouse counts; below 2 counts as 1
  // Start waiting: nothing counts until the pointer has first been outside every display
  // and portal (the pointer arrived here over an edge and may still sit on it).
  bool waiting = false;
  // A side pushes at which are held back until the pointer pauses 300 ms or moves away (the
  // side the pointer just came in over).
  std::optional<std::uint8_t> remembered_side;
  // 1 when keyboard and mouse last came home without the pointer put back where it crossed,
  // else 0.
  std::uint8_t mark = 0;
};

// A push that fired: the portal's index and the cursor's coordinate along the edge.
struct EdgeHit {
  std::size_t portal = 0;
  std::int32_t along = 0;
  bool operator==(const EdgeHit&) const = default;
};

// A remembered side is forgotten after this long without a push toward it.
inline constexpr std::uint64_t kRememberedSideMs = 300;
// Push samples further apart than this start a new push (at portals with resistance).
inline constexpr std::uint64_t kPushGapMs = 150;

// The edge test over the pointer's own motion at home.
class EdgeWatch {
 public:
  explicit EdgeWatch(EdgeWatchRecord record);

  // One motion sample: the time, where the cursor stands, the motion, and whether any key or
  // button is held now (a push that fires then is vetoed).
  std::optional<EdgeHit> sample(std::uint64_t now_ms, std::int32_t x, std::int32_t y,
                                std::int32_t dx, std::int32_t dy, bool any_held);

  const EdgeWatchRecord& record() const { return record_; }
  std::uint32_t pushes_seen() const { return seen_; }
  std::uint32_t pushes_vetoed() const { return vetoed_; }
  std::uint32_t pushes_held_back() const { return held_back_; }

 private:
  struct Point {
    std::int32_t x, y;
    std::uint64_t time;
  };
  struct Push {
    std::size_t portal;
    std::uint64_t start;
    std::uint64_t last;
    std::int64_t sum;
  };

  std::optional<std::size_t> portal_at(std::int32_t x, std::int32_t y) const;
  std::optional<EdgeHit> fire(std::size_t portal, std::int32_t along, bool any_held);
  std::optional<EdgeHit> jump(const Point& now_at, bool any_held);

  EdgeWatchRecord record_;
  std::optional<Point> last_;
  std::optional<Push> push_;
  std::optional<std::uint8_t> side_;
  std::optional<std::uint64_t> side_time_;
  bool waiting_ = false;
  std::uint32_t seen_ = 0;
  std::uint32_t vetoed_ = 0;
  std::uint32_t held_back_ = 0;
};

}  // namespace kr_input
