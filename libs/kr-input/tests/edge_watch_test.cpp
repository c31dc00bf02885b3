#include "kr_input/edge_watch.hpp"

#include <gtest/gtest.h>

namespace kr_input {
namespace {

// One display 0..1919 x 0..1079 with a portal on its whole right edge; the display's inside
// (all but the last column) is where the pointer is not at a portal.
EdgeWatchRecord right_edge(std::uint8_t resistance) {
  EdgeWatchRecord r;
  r.portals.push_back(EdgePortal{0, 0, 1920, 1080, 0, 1080, 1, resistance});
  r.displays.push_back(EdgeRect{0, 0, 1919, 1080});
  r.pause_ms = 500;
  r.watch_id = 9;
  r.push_px = 10;
  return r;
}

struct Step {
  std::uint64_t at;
  std::int32_t x, y, dx, dy;
  bool held = false;
};

// Runs the samples; gives the time of the first hit, or none.
std::optional<std::uint64_t> run(EdgeWatch& w, const std::vector<Step>& steps,
                                 std::optional<EdgeHit>* hit = nullptr) {
  for (const Step& s : steps) {
    if (auto h = w.sample(s.at, s.x, s.y, s.dx, s.dy, s.held)) {
      if (hit) *hit = h;
      return s.at;
    }
  }
  return std::nullopt;
}

// Pushes right at the edge: `n` samples of `dx` counts, `every` ms apart from `from`.
std::vector<Step> push(std::uint64_t from, int n, std::int32_t dx, std::uint64_t every,
                       bool held = false) {
  std::vector<Step> out;
  for (int i = 0; i < n; ++i) out.push_back({from + i * every, 1919, 500, dx, 0, held});
  return out;
}

TEST(EdgeWatch, PushesFirePerResistance) {
  struct Case {
    const char* name;
    std::uint8_t resistance;
    std::vector<Step> steps;
    std::optional<std::uint64_t> fires_at;
  };
  const Case cases[] = {
      {"one count short of a unit does not fire", 0, push(0, 1, 9, 10), std::nullopt},
      {"the next count fires", 0, push(0, 2, 9, 10), 10},
      {"some resistance: three units, and 400 ms", 1, push(0, 50, 10, 10), 400},
      {"more resistance: five units in 300 ms wait for 700 ms", 2, push(0, 71, 10, 10), 700},
      {"more resistance: a gap over 150 ms starts afresh", 2,
       [] {
         auto a = push(0, 40, 10, 10);
         auto b = push(551, 80, 10, 10);
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(),
       1251},
      {"no resistance: a push that pauses longer than the pause starts again",
       0,
       {{0, 1919, 500, 5, 0}, {600, 1919, 500, 5, 0}},
       std::nullopt},
      {"no resistance: a short pause still counts",
       0,
       {{0, 1919, 500, 5, 0}, {400, 1919, 500, 5, 0}},
       400},
      {"pulling away drops the push",
       0,
       {{0, 1919, 500, 5, 0}, {5, 1919, 500, -1, 0}, {10, 1919, 500, 5, 0}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeWatch w(right_edge(c.resistance));
    std::optional<EdgeHit> hit;
    EXPECT_EQ(run(w, c.steps, &hit), c.fires_at);
    if (c.fires_at) {
      EXPECT_EQ(hit, (EdgeHit{0, 500}));
    }
  }
}

TEST(EdgeWatch, AHeldKeyVetoesAndQuietTimeHoldsBack) {
  EdgeWatch vetoed(right_edge(0));
  EXPECT_EQ(run(vetoed, push(0, 3, 20, 10, true)), std::nullopt);
  EXPECT_EQ(vetoed.pushes_vetoed(), 3u);
  EXPECT_EQ(run(vetoed, push(100, 1, 20, 10)), 100u);

  EdgeWatchRecord quiet = right_edge(0);
  quiet.kind = EdgeWatchRecord::Kind::WatchQuiet;
  quiet.quiet_until = 1000;
  EdgeWatch q(quiet);
  EXPECT_EQ(run(q, push(0, 99, 20, 10)), std::nullopt);
  EXPECT_EQ(run(q, push(1000, 1, 20, 10)), 1000u);
}

TEST(EdgeWatch, ARememberedSideTakesNoPushUntilThePointerPauses) {
  EdgeWatchRecord r = right_edge(0);
  r.remembered_side = 1;
  EdgeWatch w(r);
  EXPECT_EQ(run(w, push(0, 30, 20, 100)), std::nullopt);  // 100 ms apart: no pause
  EXPECT_GT(w.pushes_held_back(), 0u);
  // After a 300 ms pause the side is forgotten and the push counts.
  EXPECT_EQ(run(w, push(3300, 1, 20, 10)), 3300u);
}

TEST(EdgeWatch, WaitingEndsOutsideEveryDisplayAndPortal) {
  EdgeWatchRecord r = right_edge(0);
  r.displays = {EdgeRect{0, 0, 1920, 1080}};  // this display covers the edge too
  r.portals.push_back(EdgePortal{1920, 0, 100, 100, 0, 100, 1, 0});
  r.waiting = true;
  EdgeWatch w(r);
  // On the first display, even at its edge: waiting, nothing fires.
  EXPECT_EQ(run(w, push(0, 3, 20, 10)), std::nullopt);
  // A portal's edge alone does not end the waiting either.
  EXPECT_EQ(w.sample(100, 2019, 50, 20, 0, false), std::nullopt);
  // Once the pointer was outside both, the second portal's edge at x 2019 counts.
  EXPECT_EQ(w.sample(110, 2500, 50, 0, 0, false), std::nullopt);
  EXPECT_EQ(w.sample(120, 2019, 50, 20, 0, false), (EdgeHit{1, 50}));
}

TEST(EdgeWatch, ACursorThatJumpedPastAPortalFiresAtOnce) {
  EdgeWatchRecord r = right_edge(0);
  r.displays.push_back(EdgeRect{1920, 0, 1920, 1080});  // a display beyond the portal
  EdgeWatch w(r);
  EXPECT_EQ(w.sample(0, 1919, 300, 1, 0, false), std::nullopt);  // 1 count: not yet
  EXPECT_EQ(w.sample(10, 1950, 300, 31, 0, false), (EdgeHit{0, 300}));
  // Too late for the pause: no jump.
  EdgeWatch late(r);
  EXPECT_EQ(late.sample(0, 1919, 300, 1, 0, false), std::nullopt);
  EXPECT_EQ(late.sample(501, 1950, 300, 31, 0, false), std::nullopt);
}

TEST(EdgeWatch, OnlyTheSpanOfAPortalCounts) {
  EdgeWatchRecord r = right_edge(0);
  r.portals[0].from = 200;
  r.portals[0].to = 400;
  EdgeWatch w(r);
  EXPECT_EQ(w.sample(0, 1919, 199, 20, 0, false), std::nullopt);
  EXPECT_EQ(w.sample(10, 1919, 400, 20, 0, false), std::nullopt);
  EXPECT_EQ(w.sample(20, 1919, 399, 20, 0, false), (EdgeHit{0, 399}));
}

}  // namespace
}  // namespace kr_input
