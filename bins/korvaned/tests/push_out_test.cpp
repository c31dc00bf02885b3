#include <gtest/gtest.h>

#include <vector>

#include "engine/edge/push_out.hpp"

namespace korvaned::engine::edge {
namespace {

constexpr Rect kScreen{0, 0, 1920, 1080};
constexpr std::int32_t kRight = 1919;

// A 1920×1080 display whose right side leads back to the host; a hidden area right of it.
struct Watch {
  PushOut w;
  std::uint64_t now = 0;
  std::vector<kr_core::msg::EdgeOut> out;

  explicit Watch(std::uint8_t firmness = 0, std::uint8_t entry = kNoSide) {
    PushOutRoute r;
    r.epoch = 9;
    r.push_px = 60;
    r.exits.push_back(ExitSpan{kScreen, 0, 1080, Side::right, firmness, 7});
    r.hidden.push_back(Rect{1920, 0, 1920, 1080});
    w.install(r);
    w.placed(true, entry, now);
  }
  // A move of dx to the right at `at`, the pointer then at (x, y).
  void push(std::uint64_t at, std::int32_t dx, std::int32_t x = kRight, std::int32_t y = 540,
            bool busy = false) {
    now = at;
    if (auto e = w.on_move(dx, 0, PixelPoint{x, y}, busy, now)) {
      out.push_back(*e);
      w.sent(now);
    }
  }
};

TEST(PushOut, AlongIsTheMiddleOfThePixel) {
  EXPECT_EQ(along_fraction(0, 1080), 30u);
  EXPECT_EQ(along_fraction(1079, 1080), 65'505u);
  EXPECT_EQ(along_fraction(-5, 1080), 30u);
  EXPECT_EQ(along_fraction(5000, 1080), 65'505u);
  EXPECT_EQ(along_fraction(0, 0), 32'768u);
  EXPECT_EQ(along_fraction(0, 1), 32'768u);
}

TEST(PushOut, APlainExitFiresOnSixtyPixelsWithinTheWindow) {
  Watch s;
  s.push(400, 20);
  s.push(500, 20);
  EXPECT_TRUE(s.out.empty());
  s.push(600, 20);
  ASSERT_EQ(s.out.size(), 1u);
  EXPECT_EQ(s.out[0].epoch, 9u);
  EXPECT_EQ(s.out[0].at.display, 7u);
  EXPECT_EQ(s.out[0].at.side, Side::right);
  EXPECT_EQ(s.out[0].at.along, along_fraction(540, 1080));
  EXPECT_EQ(s.w.counters().pushes, 3u);
  EXPECT_EQ(s.w.counters().largest, 60);
}

TEST(PushOut, PushesFurtherApartThanTheWindowStartAgain) {
  Watch s;
  s.push(400, 30);
  s.push(801, 29);  // a new press: 29
  s.push(900, 30);  // 59
  EXPECT_TRUE(s.out.empty());
  s.push(950, 1);
  EXPECT_EQ(s.out.size(), 1u);
}

TEST(PushOut, AFirmExitNeeds180PixelsOver400MsWithoutLongGaps) {
  struct Case {
    const char* what;
    std::uint8_t firmness;
    std::vector<std::pair<std::uint64_t, std::int32_t>> pushes;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"180 px at once is too short", 1, {{400, 90}, {410, 90}}, false},
      {"180 px over 400 ms", 1, {{400, 60}, {550, 60}, {700, 50}, {800, 10}}, true},
      {"a gap over 150 ms starts again", 1, {{400, 90}, {551, 90}, {700, 10}, {800, 10}}, false},
      {"very firm needs 300 px over 700 ms",
       2,
       {{400, 100}, {550, 100}, {700, 100}, {850, 1}, {1000, 1}, {1099, 1}},
       false},
      {"very firm fires at 700 ms",
       2,
       {{400, 100}, {550, 100}, {700, 100}, {850, 1}, {1000, 1}, {1100, 1}},
       true},
  };
  for (const auto& c : cases) {
    Watch s(c.firmness);
    for (const auto& [at, dx] : c.pushes) s.push(at, dx);
    EXPECT_EQ(s.out.size(), c.fires ? 1u : 0u) << c.what;
  }
}

TEST(PushOut, ArrivalGraceAndEntrySideAreIgnored) {
  Watch grace;
  grace.push(100, 100);
  grace.push(299, 100);
  EXPECT_TRUE(grace.out.empty());
  EXPECT_EQ(grace.w.counters().ignored, 2u);

  // Pushing on toward the side it came in through, with gaps under 300 ms, never fires.
  Watch entry(0, static_cast<std::uint8_t>(Side::right));
  for (std::uint64_t t = 250; t <= 1500; t += 250) entry.push(t, 100);
  EXPECT_TRUE(entry.out.empty());
  EXPECT_EQ(entry.w.counters().ignored, 6u);
  // A pause of 300 ms forgets the entry side.
  entry.push(1800, 100);
  EXPECT_EQ(entry.out.size(), 1u);
}

TEST(PushOut, ABusyUserHoldsThePushOutBack) {
  Watch s;
  s.push(400, 100, kRight, 540, true);
  EXPECT_TRUE(s.out.empty());
  EXPECT_EQ(s.w.counters().held_back, 1u);
}

TEST(PushOut, TwoFiringsWithinASecondSendOne) {
  Watch s;
  s.push(400, 100);
  s.push(500, 100);
  s.push(1399, 100);
  EXPECT_EQ(s.out.size(), 1u);
  s.push(1400, 100);
  EXPECT_EQ(s.out.size(), 2u);
}

TEST(PushOut, AJumpIntoAHiddenAreaFiresAtOnce) {
  Watch s;
  s.push(400, 5, 1900, 100);
  EXPECT_TRUE(s.out.empty());
  s.push(500, 400, 2300, 100);
  ASSERT_EQ(s.out.size(), 1u);
  EXPECT_EQ(s.out[0].at.along, along_fraction(100, 1080));
  // From too long ago, or from outside the exit, it does not.
  Watch late;
  late.push(400, 5, 1900, 100);
  late.push(801, 400, 2300, 100);
  EXPECT_TRUE(late.out.empty());
}

TEST(PushOut, NothingWithoutARouteAPlacedPointerOrAPosition) {
  PushOut w;
  EXPECT_FALSE(w.on_move(100, 0, PixelPoint{kRight, 0}, false, 1000));
  Watch unplaced;
  unplaced.w.placed(false, kNoSide, 0);
  unplaced.push(400, 100);
  EXPECT_TRUE(unplaced.out.empty());
  Watch blind;
  EXPECT_FALSE(blind.w.on_move(100, 0, std::nullopt, false, 400));
  // Moving away from the edge, or along it, fires nothing.
  Watch away;
  away.push(400, -100);
  away.push(500, 0);
  away.push(600, 0, kRight - 1);
  EXPECT_TRUE(away.out.empty());
}

TEST(PushOut, AnExitWithNoPointToReportIsNotTold) {
  PushOut w;
  PushOutRoute r;
  r.push_px = 10;
  r.exits.push_back(ExitSpan{kScreen, 0, 540, Side::right, 0, std::nullopt});
  w.install(r);
  w.placed(true, kNoSide, 0);
  EXPECT_FALSE(w.on_move(100, 0, PixelPoint{kRight, 100}, false, 400));
  // The span ends before 540.
  r.exits[0].report_display = 3;
  w.install(r);
  w.placed(true, kNoSide, 0);
  EXPECT_FALSE(w.on_move(100, 0, PixelPoint{kRight, 540}, false, 400));
  EXPECT_TRUE(w.on_move(100, 0, PixelPoint{kRight, 539}, false, 500));
}

}  // namespace
}  // namespace korvaned::engine::edge
