#include "kr_core/locate/shake.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using kr_core::locate::Shake;

struct Motion {
  std::uint64_t at;
  std::int32_t dx;
  std::int32_t dy;
};

// The answers of feeding the motions in order.
std::vector<std::optional<std::uint64_t>> feed_all(Shake& shake,
                                                   const std::vector<Motion>& motions) {
  std::vector<std::optional<std::uint64_t>> answers;
  for (const auto& m : motions) answers.push_back(shake.feed(m.at, m.dx, m.dy));
  return answers;
}

std::vector<Motion> strokes(std::uint64_t start, std::uint64_t gap, std::int32_t back,
                            bool on_y = false) {
  std::vector<Motion> motions;
  const std::int32_t deltas[] = {150, -back, back, -back, back};
  for (int i = 0; i < 5; ++i) {
    const std::int32_t d = deltas[i];
    motions.push_back({start + gap * i, on_y ? 0 : d, on_y ? d : 0});
  }
  return motions;
}

TEST(Shake, RecognisesFourReversalsWithin600Ms) {
  using Answers = std::vector<std::optional<std::uint64_t>>;
  const auto none = std::nullopt;
  struct Case {
    const char* what;
    std::vector<Motion> motions;
    Answers answers;
  };
  const Case cases[] = {
      {"strokes of 150 every 100 ms", strokes(1000, 100, 150), {none, none, none, none, 2400}},
      {"the same on y", strokes(1000, 100, 150, true), {none, none, none, none, 2400}},
      {"strokes 300 ms apart", strokes(1000, 300, 150), {none, none, none, none, none}},
      {"strokes back of 119", strokes(1000, 100, 119), {none, none, none, none, none}},
      {"strokes back of 120", strokes(1000, 100, 120), {none, none, none, none, 1400 + 1000}},
      // Reversals at 1150, 1300, 1450 and 1750: the first is 600 ms old by then.
      {"four reversals over 600 ms",
       {{1000, 150, 0},
        {1150, -150, 0},
        {1300, 150, 0},
        {1450, -150, 0},
        {1600, 20, 0},
        {1750, 150, 0}},
       {none, none, none, none, none, none}},
      {"four reversals within 599 ms",
       {{1000, 150, 0},
        {1150, -150, 0},
        {1300, 150, 0},
        {1450, -150, 0},
        {1600, 20, 0},
        {1749, 150, 0}},
       {none, none, none, none, none, 2749}},
      // Each axis keeps its own reversals.
      {"two reversals on each axis",
       {{0, 150, 150}, {100, -150, 0}, {200, 150, 0}, {300, 0, -150}, {400, 0, 150}},
       {none, none, none, none, none}},
      {"diagonal shake",
       {{0, 150, 150}, {100, -150, -150}, {200, 150, 150}, {300, -150, -150}, {400, 150, 150}},
       {none, none, none, none, 1400}},
      // Motion that goes on the same way moves the far point: the way back counts from there.
      {"strokes that carry on",
       {{0, 150, 0}, {50, 100, 0}, {100, -200, 0}, {150, 210, 0}, {200, -200, 0}, {250, 200, 0}},
       {none, none, none, none, none, 1250}},
      {"a stroke back of 119 from the far point",
       {{0, 150, 0}, {50, 100, 0}, {100, -119, 0}, {150, -50, 0}},
       {none, none, none, none}},
  };
  for (const auto& c : cases) {
    Shake shake;
    EXPECT_EQ(feed_all(shake, c.motions), c.answers) << c.what;
  }
}

TEST(Shake, NoMotionChangesNothing) {
  Shake shake;
  EXPECT_EQ(shake.feed(100, 0, 0), std::nullopt);
  EXPECT_EQ(shake.last(), std::nullopt);
  shake.feed(200, 150, 0);
  EXPECT_EQ(shake.feed(900, 0, 0), std::nullopt);
  EXPECT_EQ(shake.last(), std::optional<std::uint64_t>(200));
  EXPECT_EQ(shake.x().pos, 150);
  EXPECT_EQ(shake.x().dir, 1);
}

TEST(Shake, PauseClearsBothAxes) {
  Shake shake;
  shake.feed(0, 150, -130);
  shake.feed(100, -150, 0);
  EXPECT_EQ(shake.x().reversals.size(), 1u);
  EXPECT_EQ(shake.y().dir, -1);
  shake.feed(349, 1, 0);
  EXPECT_EQ(shake.x().reversals.size(), 1u);
  shake.feed(599, 1, 0);
  EXPECT_EQ(shake.x(), (Shake::Axis{{}, 1, 0, 0, 0}));
  EXPECT_EQ(shake.y(), Shake::Axis{});
}

TEST(Shake, WhileShownOnlyTheTimeIsKept) {
  Shake shake;
  const auto motions = strokes(1000, 100, 150);
  ASSERT_EQ(feed_all(shake, motions).back(), std::optional<std::uint64_t>(2400));
  EXPECT_EQ(shake.until(), std::optional<std::uint64_t>(2400));
  EXPECT_EQ(shake.x(), Shake::Axis{});

  // Keep shaking while the ring shows: nothing is tracked.
  for (std::uint64_t t = 1500; t < 2400; t += 100) {
    EXPECT_EQ(shake.feed(t, (t / 100) % 2 ? 150 : -150, 0), std::nullopt) << t;
    EXPECT_EQ(shake.last(), std::optional<std::uint64_t>(t));
    EXPECT_EQ(shake.x(), Shake::Axis{});
  }
  // From the end of the showing, tracking resumes from cleared axes.
  EXPECT_EQ(feed_all(shake, strokes(2400, 100, 150)),
            (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt, 3800}));
}

TEST(Shake, ShowingEndSaturates) {
  Shake shake;
  const std::uint64_t near_end = UINT64_MAX - 500;
  EXPECT_EQ(feed_all(shake, strokes(near_end - 400, 100, 150)).back(),
            std::optional<std::uint64_t>(UINT64_MAX));
}

}  // namespace
