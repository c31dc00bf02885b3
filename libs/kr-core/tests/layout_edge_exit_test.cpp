#include "kr_core/layout/edge_exit.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/layout/geometry.hpp"
#include "kr_core/msg/desk_kinds.hpp"

namespace {

using namespace kr_core::layout;

// A display measured at 0.1 mm per pixel, so one pixel is one unit of the desk plane.
Display tenth_mm(std::uint32_t id, Rect rect, std::optional<std::string> panel = std::nullopt) {
  Display d;
  d.id = id;
  d.rect = rect;
  d.mm = SizeMm{static_cast<std::uint16_t>(rect.w / 10), static_cast<std::uint16_t>(rect.h / 10)};
  d.panel = std::move(panel);
  return d;
}

PlacedSeat seat(DeskPoint place, std::vector<Display> displays) {
  return PlacedSeat{Screens{false, std::move(displays)}, place};
}

std::string describe(const std::vector<EdgeExit>& exits) {
  std::string text;
  for (const auto& e : exits) {
    text += "display " + std::to_string(e.display) + " " + std::string(side_word(e.side)) + " [" +
            std::to_string(e.from) + "," + std::to_string(e.to) + ") -> seat " +
            std::to_string(e.seat) + " display " + std::to_string(e.target) + " " +
            std::string(side_word(e.target_side)) + (e.corner ? " corner" : "") +
            (e.portal ? " portal" : "") + (e.through_panel ? " through-panel" : "") +
            (e.to_hidden ? " to-hidden" : "") + "\n";
  }
  return text;
}

// The fields that say where a stretch is and where it leads.
struct Expected {
  std::uint32_t display;
  Side side;
  std::int32_t from;
  std::int32_t to;
  std::size_t seat;
  std::uint32_t target;
  Side target_side;
  bool corner = false;
  bool portal = false;
  bool through_panel = false;
  bool to_hidden = false;
};

void expect_exits(const std::vector<EdgeExit>& exits, const std::vector<Expected>& expected,
                  const std::string& what) {
  ASSERT_EQ(exits.size(), expected.size()) << what << "\n" << describe(exits);
  for (std::size_t i = 0; i < exits.size(); ++i) {
    const auto& e = exits[i];
    const auto& x = expected[i];
    EXPECT_EQ(e.display, x.display) << what << " #" << i;
    EXPECT_EQ(e.side, x.side) << what << " #" << i;
    EXPECT_EQ(e.from, x.from) << what << " #" << i;
    EXPECT_EQ(e.to, x.to) << what << " #" << i;
    EXPECT_EQ(e.seat, x.seat) << what << " #" << i;
    EXPECT_EQ(e.target, x.target) << what << " #" << i;
    EXPECT_EQ(e.target_side, x.target_side) << what << " #" << i;
    EXPECT_EQ(e.corner, x.corner) << what << " #" << i;
    EXPECT_EQ(e.portal, x.portal) << what << " #" << i;
    EXPECT_EQ(e.firm, x.portal) << what << " #" << i;  // every portal exit, and only those
    EXPECT_EQ(e.through_panel, x.through_panel) << what << " #" << i;
    EXPECT_EQ(e.to_hidden, x.to_hidden) << what << " #" << i;
  }
}

TEST(EdgeExits, KindOfAnExit) {
  struct Case {
    bool corner;
    bool firm;
    kr_core::msg::EdgeSpanKind kind;
  };
  using K = kr_core::msg::EdgeSpanKind;
  const Case cases[] = {
      {false, false, K::Plain},
      {false, true, K::Firm},
      {true, false, K::Corner},
      {true, true, K::Corner},  // corner wins over firm
  };
  for (const auto& c : cases) {
    EdgeExit e;
    e.corner = c.corner;
    e.firm = c.firm;
    EXPECT_EQ(e.kind(), c.kind) << "corner " << c.corner << " firm " << c.firm;
  }
}

TEST(EdgeExits, CrossingsBetweenSeatsWithinOneMillimetre) {
  struct Case {
    const char* what;
    std::vector<PlacedSeat> seats;
    std::size_t index;
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {"0.6 mm apart",
       {seat({0, 0}, {tenth_mm(1, {0, 0, 5000, 3000})}),
        seat({5006, 0}, {tenth_mm(4, {0, 0, 5000, 3000})})},
       0,
       {{1, Side::right, 0, 3000, 1, 4, Side::left}}},
      {"0.6 mm apart, the mirror",
       {seat({0, 0}, {tenth_mm(1, {0, 0, 5000, 3000})}),
        seat({5006, 0}, {tenth_mm(4, {0, 0, 5000, 3000})})},
       1,
       {{4, Side::left, 0, 3000, 0, 1, Side::right}}},
      {"1.2 mm apart",
       {seat({0, 0}, {tenth_mm(1, {0, 0, 5000, 3000})}),
        seat({5012, 0}, {tenth_mm(4, {0, 0, 5000, 3000})})},
       0,
       {}},
      {"stacked, partly overlapping",
       {seat({0, 0}, {tenth_mm(1, {100, 200, 5000, 3000})}),
        seat({-1000, 3010}, {tenth_mm(4, {0, 0, 2000, 1000})})},
       0,
       {{1, Side::bottom, 100, 1100, 1, 4, Side::top}}},
      {"above, both ways round",
       {seat({0, 5000}, {tenth_mm(1, {0, 0, 2000, 1000})}),
        seat({1000, 0}, {tenth_mm(4, {0, 0, 2000, 5000})})},
       0,
       {{1, Side::top, 1000, 2000, 1, 4, Side::bottom}}},
      {"own neighbours win over a crossing",
       {seat({0, 0}, {tenth_mm(1, {0, 0, 1000, 1000}), tenth_mm(2, {1000, 0, 1000, 1000})}),
        seat({1005, 0}, {tenth_mm(4, {0, 0, 1000, 1000})})},
       0,
       {}},
      {"a third seat under two side-by-side displays",
       {seat({0, 0}, {tenth_mm(1, {0, 0, 1000, 1000}), tenth_mm(2, {1000, 0, 1000, 1000})}),
        seat({0, 1000}, {tenth_mm(4, {0, 0, 2000, 500})})},
       0,
       {{1, Side::bottom, 0, 1000, 1, 4, Side::top},
        {2, Side::bottom, 1000, 2000, 1, 4, Side::top}}},
      {"index outside the list", {seat({0, 0}, {tenth_mm(1, {0, 0, 100, 100})})}, 1, {}},
      {"seat without displays",
       {seat({0, 0}, {}), seat({0, 0}, {tenth_mm(1, {0, 0, 100, 100})})},
       0,
       {}},
  };
  for (const auto& c : cases) {
    expect_exits(edge_exits(c.seats, c.index, std::nullopt, 0, {}), c.expected, c.what);
  }
}

TEST(EdgeExits, PixelsRoundInwardsAndMapToTheTarget) {
  // Seat 0 at 0.25 mm per pixel (2.5 desk units per pixel), seat 1 at 0.1 mm per pixel.
  Display wide;
  wide.id = 1;
  wide.rect = {-400, 40, 2000, 1200};
  wide.mm = SizeMm{500, 300};
  const std::vector<PlacedSeat> seats = {seat({0, 0}, {wide}),
                                         seat({5000, 1001}, {tenth_mm(4, {10, 20, 3000, 3000})})};
  const auto exits = edge_exits(seats, 0, std::nullopt, 0, {});
  // The overlap on the desk is 1001 to 3000: pixels 40 + 400.4 and 40 + 1200, rounded inwards.
  expect_exits(exits, {{1, Side::right, 441, 1240, 1, 4, Side::left}}, "rounding");
  EXPECT_DOUBLE_EQ(exits[0].scale, 2.5);
  EXPECT_DOUBLE_EQ(exits[0].offset, (0 - 40 * 2.5 - 1001) / 1.0 + 20);
  // Pixel 441 lies at desk 1002.5, which is seat 1's pixel 20 + 1.5, rounded away from zero.
  auto landing = exits[0].land(seats, 441);
  ASSERT_TRUE(landing);
  EXPECT_EQ(*landing, (Landing{1, 4, 22, Side::left}));

  // The mirror: seat 1's pixels 20 .. 2019 face seat 0 exactly.
  const auto back = edge_exits(seats, 1, std::nullopt, 0, {});
  expect_exits(back, {{4, Side::left, 20, 2019, 0, 1, Side::right}}, "mirror");
  EXPECT_DOUBLE_EQ(back[0].scale, 0.4);
}

TEST(EdgeExits, ScaleBetweenSeatsOfDifferentPixelSizes) {
  Display k;
  k.id = 1;
  k.rect = {0, 0, 1920, 1080};
  Display j = k;
  j.id = 2;
  j.scale = 150;
  const std::vector<PlacedSeat> seats = {PlacedSeat{Screens{false, {k}}, {0, 0}},
                                         PlacedSeat{Screens{true, {j}}, {5080, 0}}};
  ASSERT_EQ(mm_per_px(seats[0].screens), 0.26458333333333334);
  ASSERT_EQ(mm_per_px(seats[1].screens), 0.17638888888888887);
  const auto exits = edge_exits(seats, 0, std::nullopt, 0, {});
  ASSERT_EQ(exits.size(), 1u) << describe(exits);
  EXPECT_DOUBLE_EQ(exits[0].scale, 1.5);
  EXPECT_DOUBLE_EQ(exits[0].offset, 0);
  EXPECT_EQ(exits[0].land(seats, 100)->along, 150);
}

TEST(EdgeExits, ProtectedCornersCutEachStretch) {
  struct Case {
    const char* what;
    std::int32_t length;
    std::int32_t corner;
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {"corner 32 on 1000 pixels",
       1000,
       32,
       {{1, Side::right, 0, 32, 1, 4, Side::left, true},
        {1, Side::right, 32, 968, 1, 4, Side::left, false},
        {1, Side::right, 968, 1000, 1, 4, Side::left, true}}},
      {"corner 0", 1000, 0, {{1, Side::right, 0, 1000, 1, 4, Side::left}}},
      {"side shorter than two corners",
       50,
       32,
       {{1, Side::right, 0, 32, 1, 4, Side::left, true},
        {1, Side::right, 32, 50, 1, 4, Side::left, true}}},
      {"corner larger than the side", 20, 32, {{1, Side::right, 0, 20, 1, 4, Side::left, true}}},
  };
  for (const auto& c : cases) {
    const std::vector<PlacedSeat> seats = {seat({0, 0}, {tenth_mm(1, {0, 0, 1000, c.length})}),
                                           seat({1000, 0}, {tenth_mm(4, {0, 0, 1000, c.length})})};
    expect_exits(edge_exits(seats, 0, std::nullopt, c.corner, {}), c.expected, c.what);
  }
  // A stretch inside the middle of the side is not a corner.
  const std::vector<PlacedSeat> seats = {seat({0, 0}, {tenth_mm(1, {0, 0, 1000, 1000})}),
                                         seat({1000, 400}, {tenth_mm(4, {0, 0, 1000, 100})})};
  expect_exits(edge_exits(seats, 0, std::nullopt, 32, {}),
               {{1, Side::right, 400, 500, 1, 4, Side::left}}, "middle stretch");
}

TEST(EdgeExits, PortalsFillWhatIsFree) {
  const std::vector<PlacedSeat> seats = {
      seat({10000, 0}, {tenth_mm(1, {0, 0, 1000, 1000})}),
      seat({9000, 0}, {tenth_mm(3, {0, 0, 1000, 250})}),
      seat({50000, 50000}, {tenth_mm(7, {0, 0, 2000, 1000})}),
      seat({90000, 0}, {}),
  };
  const PlacedPortal main{{0, 1, 0, 50, Side::left}, {2, 7, 0, 100, Side::top}};
  // Given the other way round: the end on this seat is found second.
  const PlacedPortal covered{{2, 7, 0, 100, Side::bottom}, {0, 1, 30, 40, Side::left}};
  struct Case {
    const char* what;
    std::vector<PlacedPortal> portals;
    std::vector<Expected> expected;
  };
  const Expected crossing{1, Side::left, 0, 250, 1, 3, Side::right};
  const Expected portal_part{1, Side::left, 250, 500, 2, 7, Side::top, false, true};
  const Case cases[] = {
      {"after a crossing", {main}, {crossing, portal_part}},
      {"an earlier portal covers a later one", {main, covered}, {crossing, portal_part}},
      {"a later portal keeps what an earlier one left",
       {covered, main},
       {crossing,
        {1, Side::left, 300, 400, 2, 7, Side::bottom, false, true},
        {1, Side::left, 250, 300, 2, 7, Side::top, false, true},
        {1, Side::left, 400, 500, 2, 7, Side::top, false, true}}},
      {"reversed span", {{{0, 1, 60, 40, Side::left}, {2, 7, 0, 100, Side::top}}}, {crossing}},
      {"reversed span at the other end",
       {{{0, 1, 60, 80, Side::left}, {2, 7, 50, 50, Side::top}}},
       {crossing}},
      {"no such display", {{{0, 1, 60, 80, Side::left}, {2, 8, 0, 100, Side::top}}}, {crossing}},
      {"seat without displays",
       {{{0, 1, 60, 80, Side::left}, {3, 7, 0, 100, Side::top}}},
       {crossing}},
      {"seat outside the list",
       {{{0, 1, 60, 80, Side::left}, {9, 7, 0, 100, Side::top}}},
       {crossing}},
      {"both ends on this seat",
       {{{0, 1, 60, 80, Side::left}, {0, 1, 0, 100, Side::top}}},
       {crossing}},
      {"another side of the display",
       {{{0, 1, 0, 50, Side::right}, {2, 7, 0, 100, Side::top}}},
       {crossing, {1, Side::right, 0, 500, 2, 7, Side::top, false, true}}},
      {"percentages above 100 count as 100",
       {{{0, 1, 90, 200, Side::left}, {2, 7, 0, 255, Side::top}}},
       {crossing, {1, Side::left, 900, 1000, 2, 7, Side::top, false, true}}},
  };
  for (const auto& c : cases) {
    expect_exits(edge_exits(seats, 0, std::nullopt, 0, c.portals), c.expected, c.what);
  }

  const auto exits = edge_exits(seats, 0, std::nullopt, 0, std::vector{main});
  ASSERT_EQ(exits.size(), 2u);
  // 500 pixels of this side onto 2000 of the target's top side.
  EXPECT_DOUBLE_EQ(exits[1].scale, 4.0);
  EXPECT_DOUBLE_EQ(exits[1].offset, 0.0);
  EXPECT_EQ(exits[1].land(seats, 300), (Landing{2, 7, 1200, Side::top}));
}

TEST(EdgeExits, SharedMonitorDisplays) {
  // Seat 0 (this one): display 1 shows the shared monitor, display 2 is its own; seat 1 has
  // the shared monitor as display 5 (right of display 2) and a plain display 6 below it.
  const std::vector<PlacedSeat> seats = {
      seat({0, 0},
           {tenth_mm(1, {0, 0, 1000, 1000}, "by-hand"), tenth_mm(2, {1000, 0, 1000, 1000})}),
      seat({1000, 0},
           {tenth_mm(5, {0, 0, 1000, 500}, "ABC:0001"), tenth_mm(6, {-1000, 1000, 1000, 1000})}),
  };
  const std::vector<PlacedPortal> portals = {
      {{0, 2, 0, 100, Side::top}, {1, 5, 0, 100, Side::bottom}}};

  // No owner: no panel display makes or receives exits, and portals to them are skipped.
  expect_exits(edge_exits(seats, 0, std::nullopt, 0, portals),
               {{2, Side::bottom, 1000, 2000, 1, 6, Side::top}}, "no owner");

  // Seat 1 owns the monitor: display 1 stands for its display 5.
  const auto exits = edge_exits(seats, 0, 1, 0, portals);
  expect_exits(exits,
               {{2, Side::left, 0, 1000, 1, 5, Side::right, false, false, true},
                {2, Side::right, 0, 500, 1, 5, Side::left},
                {2, Side::top, 1000, 2000, 1, 5, Side::bottom, false, true},
                {2, Side::bottom, 1000, 2000, 1, 6, Side::top}},
               "seat 1 owns");
  EXPECT_DOUBLE_EQ(exits[0].scale, 0.5);
  EXPECT_DOUBLE_EQ(exits[0].offset, 0.0);
  EXPECT_EQ(exits[0].land(seats, 999), (Landing{1, 5, 499, Side::right}));

  // This seat owns the monitor: its panel display is its own again.
  expect_exits(edge_exits(seats, 0, 0, 0, portals),
               {{2, Side::bottom, 1000, 2000, 1, 6, Side::top}}, "seat 0 owns");

  // Seat 1 itself, owning: its panel display crosses to seat 0's plain display.
  expect_exits(
      edge_exits(seats, 1, 1, 0, {}),
      {{5, Side::left, 0, 500, 0, 2, Side::right}, {6, Side::top, -1000, 0, 0, 2, Side::bottom}},
      "seat 1 from its side");
}

TEST(EdgeExits, PanelExceptionMarksHiddenTargets) {
  // Seat 1 has only a panel display; seat 2 owns the monitor.
  std::vector<PlacedSeat> seats = {
      seat({0, 0}, {tenth_mm(1, {0, 0, 1000, 1000})}),
      seat({1000, 0}, {tenth_mm(5, {0, 0, 1000, 1000}, "by-hand")}),
      seat({80000, 0}, {tenth_mm(9, {0, 0, 1000, 1000}, "by-hand")}),
  };
  const std::vector<PlacedPortal> portals = {
      {{0, 1, 0, 100, Side::top}, {1, 5, 0, 100, Side::bottom}}};
  expect_exits(edge_exits(seats, 0, 2, 0, portals),
               {{1, Side::right, 0, 1000, 1, 5, Side::left, false, false, false, true},
                {1, Side::top, 0, 1000, 1, 5, Side::bottom, false, true, false, true}},
               "all-panel seat");
  // With a plain display beside it, seat 1 is no longer all-panel: its panel is out of reach.
  seats[1].screens.displays.push_back(tenth_mm(6, {0, 5000, 100, 100}));
  expect_exits(edge_exits(seats, 0, 2, 0, portals), {}, "mixed seat");
}

TEST(FreeSpans, WhatNoSpanCovers) {
  struct Case {
    std::int32_t start;
    std::int32_t end;
    std::vector<Span> taken;
    std::vector<Span> free;
  };
  const Case cases[] = {
      {0, 100, {}, {{0, 100}}},
      {0, 100, {{20, 30}}, {{0, 20}, {30, 100}}},
      {0, 100, {{20, 30}, {25, 60}, {90, 200}}, {{0, 20}, {60, 90}}},
      {0, 100, {{-10, 0}, {100, 120}}, {{0, 100}}},
      {0, 100, {{-10, 200}}, {}},
      {0, 100, {{0, 50}, {50, 100}}, {}},
      // A reversed span covers nothing.
      {0, 100, {{60, 40}}, {{0, 100}}},
      // An empty span only splits.
      {0, 100, {{40, 40}}, {{0, 40}, {40, 100}}},
      {50, 50, {}, {}},
      {60, 40, {{0, 100}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(free_spans(c.start, c.end, c.taken), c.free) << c.start << ".." << c.end;
  }
}

TEST(EdgeExitLand, RoundsAndClampsIntoTheTargetSide) {
  const std::vector<PlacedSeat> seats = {
      seat({0, 0}, {tenth_mm(1, {0, 0, 100, 100})}),
      seat({0, 0}, {tenth_mm(7, {-500, -100, 1000, 400})}),
  };
  auto exit_to = [](Side side, double scale, double offset, std::size_t seat_index = 1,
                    std::uint32_t target = 7) {
    EdgeExit e;
    e.scale = scale;
    e.offset = offset;
    e.seat = seat_index;
    e.target = target;
    e.target_side = side;
    return e;
  };
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    EdgeExit exit;
    std::int32_t along;
    std::optional<Landing> landing;
  };
  const Case cases[] = {
      {exit_to(Side::top, 1.5, -20), 101, Landing{1, 7, 132, Side::top}},
      {exit_to(Side::top, 1.5, -20), 99, Landing{1, 7, 129, Side::top}},  // 128.5
      {exit_to(Side::left, 1, -0.5), -2, Landing{1, 7, -3, Side::left}},  // -2.5
      {exit_to(Side::left, 1, 0.49), 5, Landing{1, 7, 5, Side::left}},
      {exit_to(Side::top, 1, 0), -501, Landing{1, 7, -500, Side::top}},
      {exit_to(Side::top, 1, 0), 500, Landing{1, 7, 499, Side::top}},
      {exit_to(Side::right, 1, 0), 300, Landing{1, 7, 299, Side::right}},
      {exit_to(Side::bottom, 1e12, 0), 5, Landing{1, 7, 499, Side::bottom}},
      {exit_to(Side::bottom, -1e12, 0), 5, Landing{1, 7, -500, Side::bottom}},
      {exit_to(Side::bottom, kNan, 0), 5, Landing{1, 7, 0, Side::bottom}},
      {exit_to(Side::top, 1, 0, 2), 5, std::nullopt},
      {exit_to(Side::top, 1, 0, 1, 8), 5, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.exit.land(seats, c.along), c.landing) << c.along << " x " << c.exit.scale;
  }
}

TEST(EntryPoint, TwoPixelsInsideTheSide) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Rect screen{0, 0, 1920, 1080};
  struct Case {
    Rect rect;
    Side side;
    std::int32_t along;
    PixelPoint point;
  };
  const Case cases[] = {
      {screen, Side::left, 500, {2, 500}},
      {screen, Side::right, 500, {1917, 500}},
      {screen, Side::top, 500, {500, 2}},
      {screen, Side::bottom, 5000, {1919, 1077}},
      {screen, Side::left, -7, {2, 0}},
      {{-1920, -200, 1920, 1200}, Side::right, 0, {-3, 0}},
      {{10, 10, 2, 2}, Side::left, 10, {11, 10}},
      {{10, 10, 2, 2}, Side::right, 11, {10, 11}},
      {{10, 10, 1, 1}, Side::bottom, 99, {10, 10}},
      {{kMax - 10, 0, 100, 100}, Side::right, 50, {kMax - 3, 50}},
      {{kMax - 1, kMax - 1, 100, 100}, Side::left, 0, {kMax - 1, kMax - 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_point(c.rect, c.side, c.along), c.point) << side_word(c.side) << " " << c.along;
  }
}

}  // namespace
