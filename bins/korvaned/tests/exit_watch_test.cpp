#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/edge/exit_watch.hpp"

namespace korvaned::engine::edge {
namespace {

namespace layout = kr_core::layout;
namespace msg = kr_core::msg;
using layout::Side;

layout::Screens screens_mm(std::uint16_t mm_wide) {
  layout::Display d;
  d.id = 1;
  d.rect = {0, 0, 1920, 1080};
  if (mm_wide) d.mm = layout::SizeMm{mm_wide, static_cast<std::uint16_t>(mm_wide * 9 / 16)};
  return {false, {d}};
}

TEST(PointerScale, RatioOfPixelSizes) {
  struct Case {
    std::uint16_t theirs_mm, ours_mm;  // width of a 1920-pixel display
    double scale;
  };
  const std::vector<Case> cases = {
      {192, 960, 0.25},    // 0.1 mm against 0.5 mm: 0.2, held at 0.25
      {960, 192, 4.0},     // 5 the other way, held at 4
      {1040, 1000, 1.0},   // 1.04: inside the dead band
      {960, 1000, 1.0},    // 0.96: inside too
      {1060, 1000, 1.06},  // 1.06: as it is
      {0, 0, 1.0},         // no sizes: both from the same scale
  };
  for (const auto& c : cases) {
    const auto got = pointer_scale("desk", PointerTravel{true, true}, screens_mm(c.ours_mm),
                                   screens_mm(c.theirs_mm));
    EXPECT_NEAR(got.mapping.scale, c.scale, 1e-9) << c.theirs_mm << " / " << c.ours_mm;
    EXPECT_EQ(got.mapping.carry_x, 0);
    ASSERT_TRUE(got.line);
    EXPECT_TRUE(got.line->starts_with("pointer motion from desk: as it moves its own, "))
        << *got.line;
  }
  const auto quarter =
      pointer_scale("desk", PointerTravel{true, true}, screens_mm(960), screens_mm(192));
  EXPECT_EQ(*quarter.line,
            "pointer motion from desk: as it moves its own, 0.25 of this computer's units for "
            "each of its (0.100 mm against 0.500 mm)");
}

TEST(PointerScale, WhenMotionIsNotScaled) {
  struct Case {
    std::string what;
    std::optional<PointerTravel> travel;
    bool both_known;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"no settings", std::nullopt, true, std::nullopt},
      {"pointer stays", PointerTravel{true, false}, true, std::nullopt},
      {"raw counts", PointerTravel{false, true}, true,
       "pointer motion from desk: raw mouse counts, on this computer's own curve"},
      {"sizes unknown", PointerTravel{true, true}, false,
       "pointer motion from desk: as it moves its own, point for point (the screens' sizes are "
       "not known)"},
  };
  for (const auto& c : cases) {
    std::optional<layout::Screens> other;
    if (c.both_known) other = screens_mm(192);
    const auto got = pointer_scale("desk", c.travel, screens_mm(960), other);
    EXPECT_EQ(got.mapping, PointerMapping{}) << c.what;
    EXPECT_EQ(got.line, c.line) << c.what;
  }
}

TEST(EdgePosition, AlongASide) {
  const layout::Rect r{100, 200, 1920, 1080};
  struct Case {
    Side side;
    std::uint32_t along;
    std::int32_t position;
  };
  for (const Case& c : std::vector<Case>{{Side::left, 0, 200},
                                         {Side::left, 65536, 1279},
                                         {Side::left, 70000, 1279},
                                         {Side::right, 32768, 740},
                                         {Side::top, 65536, 2019},
                                         {Side::bottom, 0, 100}}) {
    EXPECT_EQ(edge_position(r, c.side, c.along), c.position) << c.along;
  }
  EXPECT_EQ(edge_position({0, 0, 1, 1}, Side::left, 65536), 0);
}

msg::EdgeRoute route_into(std::uint32_t display, Side side, std::uint32_t along) {
  msg::EdgeRoute r;
  r.epoch = 5;
  r.entry = msg::EdgePoint{display, side, along};
  return r;
}

layout::Screens two_displays() {
  layout::Display a;
  a.id = 1;
  a.rect = {0, 0, 1920, 1080};
  layout::Display b;
  b.id = 2;
  b.rect = {1920, 0, 1920, 1080};
  return {false, {a, b}};
}

TEST(ExitPlan, EntryTwoPixelsInside) {
  struct Case {
    std::uint32_t display;
    Side side;
    std::uint32_t along;
    layout::PixelPoint at;
  };
  for (const Case& c : std::vector<Case>{{2, Side::right, 32768, {3837, 540}},
                                         {2, Side::left, 0, {1922, 0}},
                                         {1, Side::left, 65536, {2, 1079}},
                                         {1, Side::top, 65536, {1919, 2}},
                                         {1, Side::bottom, 0, {0, 1077}}}) {
    const auto plan = plan_exits(route_into(c.display, c.side, c.along), two_displays());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->entry, c.at) << c.display << " " << c.along;
    EXPECT_EQ(plan->entry_side, c.side);
  }
  // A display one pixel wide keeps the point on it.
  layout::Screens thin{false, {}};
  thin.displays.push_back({});
  thin.displays[0].id = 4;
  thin.displays[0].rect = {10, 10, 1, 1};
  EXPECT_EQ(plan_exits(route_into(4, Side::right, 0), thin)->entry, (layout::PixelPoint{10, 10}));
}

TEST(ExitPlan, SpansHiddenDisplaysAndNoWatch) {
  msg::EdgeRoute r = route_into(1, Side::left, 0);
  r.exits = {{1, 0, 65536, Side::left, msg::EdgeSpanKind::Plain},
             {2, 0, 32768, Side::right, msg::EdgeSpanKind::Corner},
             {9, 0, 65536, Side::left, msg::EdgeSpanKind::Plain}};
  auto plan = plan_exits(r, two_displays());
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->spans.size(), 2U);  // display 9 is not this computer's
  EXPECT_EQ(plan->spans[0],
            (WatchedSpan{{0, 0, 1920, 1080}, 0, 1080, Side::left, msg::EdgeSpanKind::Plain, 1}));
  EXPECT_EQ(
      plan->spans[1],
      (WatchedSpan{{1920, 0, 1920, 1080}, 0, 540, Side::right, msg::EdgeSpanKind::Corner, 2}));
  EXPECT_EQ(plan->visible.size(), 2U);
  EXPECT_EQ(plan->all.size(), 2U);

  // Display 2 hidden: its exit goes, and an entry there makes no watch.
  r.hidden = {2};
  plan = plan_exits(r, two_displays());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->spans.size(), 1U);
  EXPECT_EQ(plan->visible, (std::vector<layout::Rect>{{0, 0, 1920, 1080}}));
  EXPECT_EQ(plan->all.size(), 2U);
  r.entry->display = 2;
  EXPECT_FALSE(plan_exits(r, two_displays()));
  r.entry.reset();
  EXPECT_FALSE(plan_exits(r, two_displays()));
}

TEST(ExitAt, FirstExitHoldingThePosition) {
  layout::EdgeExit low;
  low.display = 1;
  low.side = Side::right;
  low.from = 0;
  low.to = 540;
  layout::EdgeExit high = low;
  high.from = 540;
  high.to = 1080;
  high.seat = 2;
  const std::vector<layout::EdgeExit> exits = {low, high};
  EXPECT_EQ(exit_at(exits, 1, Side::right, 0), &exits[0]);
  EXPECT_EQ(exit_at(exits, 1, Side::right, 539), &exits[0]);
  EXPECT_EQ(exit_at(exits, 1, Side::right, 540), &exits[1]);
  EXPECT_EQ(exit_at(exits, 1, Side::right, 1080), nullptr);
  EXPECT_EQ(exit_at(exits, 1, Side::left, 10), nullptr);
  EXPECT_EQ(exit_at(exits, 2, Side::right, 10), nullptr);
  // Along 0 and 65,536 on a 1080-pixel side land on the first and the last pixel.
  const layout::Rect r{1920, 0, 1920, 1080};
  EXPECT_EQ(exit_at(exits, 1, Side::right, edge_position(r, Side::right, 0)), &exits[0]);
  EXPECT_EQ(exit_at(exits, 1, Side::right, edge_position(r, Side::right, 65536)), &exits[1]);
}

}  // namespace
}  // namespace korvaned::engine::edge
