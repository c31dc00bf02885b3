#include "kr_core/layout/geometry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kr_core::layout;

Display display(std::uint32_t id, Rect rect, std::uint16_t scale = 100,
                std::optional<SizeMm> mm = std::nullopt) {
  Display d;
  d.id = id;
  d.name = "display " + std::to_string(id);
  d.rect = rect;
  d.scale = scale;
  d.mm = mm;
  return d;
}

Display keyed(std::uint32_t id, std::optional<std::string> vendor,
              std::optional<std::uint16_t> product, bool builtin = false) {
  Display d = display(id, {static_cast<std::int32_t>(id) * 100, 0, 100, 100});
  d.model = Model{std::move(vendor), product, std::nullopt};
  d.builtin = builtin;
  return d;
}

TEST(MmPerPx, FromMeasuredSizeElseScale) {
  struct Case {
    const char* what;
    Screens screens;
    double expected;
  };
  const Case cases[] = {
      {"physical, largest at scale 150",
       {true, {display(1, {0, 0, 800, 600}, 100), display(2, {800, 0, 1920, 1080}, 150)}},
       0.17638888888888887},
      {"not physical ignores the scale",
       {false, {display(1, {0, 0, 800, 600}, 100), display(2, {800, 0, 1920, 1080}, 150)}},
       0.26458333333333334},
      {"scale below 25 counts as 25",
       {true, {display(1, {0, 0, 1920, 1080}, 10)}},
       26.458333333333332 / 25},
      {"no displays", {true, {}}, 26.458333333333332 / 100},
      {"equal areas: the later scale",
       {true, {display(1, {0, 0, 100, 100}, 200), display(2, {100, 0, 100, 100}, 125)}},
       26.458333333333332 / 125},
      {"largest measured display",
       {true,
        {display(1, {0, 0, 2560, 1440}, 100, SizeMm{597, 336}),
         display(2, {2560, 0, 1920, 1080}, 100, SizeMm{527, 296})}},
       597.0 / 2560},
      {"measured beats a larger unmeasured one",
       {true,
        {display(1, {0, 0, 3840, 2160}, 200),
         display(2, {3840, 0, 1920, 1080}, 100, SizeMm{527, 296})}},
       527.0 / 1920},
      {"equal measured areas: the later ratio",
       {false,
        {display(1, {0, 0, 1000, 500}, 100, SizeMm{300, 150}),
         display(2, {1000, 0, 500, 1000}, 100, SizeMm{200, 400})}},
       200.0 / 500},
      {"zero width in mm does not count",
       {false, {display(1, {0, 0, 1000, 500}, 100, SizeMm{0, 150})}},
       0.26458333333333334},
      {"zero pixel width does not count",
       {true, {display(1, {0, 0, 0, 500}, 200, SizeMm{300, 150})}},
       26.458333333333332 / 200},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(mm_per_px(c.screens), c.expected) << c.what;
  }
  // The exact figures the desk plane is built from.
  EXPECT_EQ(mm_per_px(cases[0].screens), 0.17638888888888887);
  EXPECT_EQ(mm_per_px(cases[1].screens), 0.26458333333333334);
}

TEST(FindDisplay, ByIdThenByUniqueModelKey) {
  const std::vector<Display> displays = {keyed(3, "xyz", 0x0001), keyed(5, "abc", 0xAB12),
                                         keyed(7, std::nullopt, std::nullopt),
                                         keyed(9, "def", 0x0002, true)};
  const std::vector<Display> twins = {keyed(3, "xyz", 0x0001), keyed(5, "abc", 0xAB12),
                                      keyed(6, "ABC", 0xab12)};
  struct Case {
    const char* what;
    const std::vector<Display>* list;
    std::uint32_t id;
    std::optional<std::string_view> key;
    bool with_builtin;
    std::optional<std::uint32_t> found;
  };
  const Case cases[] = {
      {"model moved to another id", &displays, 3, "abc:AB12", false, 5},
      {"two displays with the key", &twins, 3, "abc:AB12", false, std::nullopt},
      {"id and no key", &displays, 3, std::nullopt, false, 3},
      {"id whose key matches", &displays, 5, "ABC:AB12", false, 5},
      {"id without a model key", &displays, 7, "abc:ab12", false, 7},
      {"unknown id and no key", &displays, 4, std::nullopt, false, std::nullopt},
      {"unknown id, key found", &displays, 4, "XYZ:0001", false, 3},
      {"unknown id, key unknown", &displays, 4, "QQQ:0001", false, std::nullopt},
      {"built-in not counting", &displays, 9, std::nullopt, false, std::nullopt},
      {"built-in counting", &displays, 9, std::nullopt, true, 9},
      {"built-in found by key only when counting", &displays, 4, "DEF:0002", true, 9},
      {"built-in not found by key", &displays, 4, "DEF:0002", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_display(*c.list, c.id, c.key, c.with_builtin), c.found) << c.what;
  }
}

TEST(MarkShared, PutsThePanelOnTheDisplayMeantOnly) {
  Screens screens{true, {keyed(1, "abc", 1), keyed(2, "def", 2), keyed(3, "ghi", 3, true)}};
  screens.displays[0].panel = "old";

  auto marked = mark_shared(screens, 2, std::nullopt, "");
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->physical);
  EXPECT_EQ(marked->displays[0].panel, std::nullopt);
  EXPECT_EQ(marked->displays[1].panel, std::optional<std::string>(""));
  EXPECT_EQ(marked->displays[2].panel, std::nullopt);
  EXPECT_EQ(marked->displays[1].model, screens.displays[1].model);

  auto by_key = mark_shared(screens, 8, "ABC:0001", "by-hand");
  ASSERT_TRUE(by_key);
  EXPECT_EQ(by_key->displays[0].panel, std::optional<std::string>("by-hand"));

  EXPECT_EQ(mark_shared(screens, 3, std::nullopt, "by-hand"), std::nullopt);
  EXPECT_EQ(mark_shared(screens, 8, std::nullopt, "by-hand"), std::nullopt);
}

TEST(HiddenDisplays, PanelDisplaysOfSeatsThatDoNotOwnTheMonitor) {
  Screens with_panel{false, {keyed(1, "a", 1), keyed(2, "b", 2), keyed(4, "c", 3)}};
  with_panel.displays[1].panel = "by-hand";
  with_panel.displays[2].panel = "ABC:0001";
  const std::vector<PlacedSeat> seats = {
      {with_panel, {0, 0}}, {Screens{false, {keyed(1, "a", 1)}}, {0, 0}}, {Screens{}, {0, 0}}};
  using Ids = std::vector<std::uint32_t>;
  EXPECT_EQ(hidden_displays(seats, 0, 1), (Ids{2, 4}));
  EXPECT_EQ(hidden_displays(seats, 0, std::nullopt), (Ids{2, 4}));
  EXPECT_EQ(hidden_displays(seats, 0, 0), Ids{});
  EXPECT_EQ(hidden_displays(seats, 1, 0), Ids{});
  EXPECT_EQ(hidden_displays(seats, 2, 0), Ids{});
  EXPECT_EQ(hidden_displays(seats, 3, 0), Ids{});
}

TEST(DeskRects, SeatCornerAtItsPlace) {
  // 0.25 mm per pixel, so 2.5 tenths of a millimetre per pixel.
  Screens screens{false,
                  {display(1, {-1000, 200, 1000, 800}, 100, SizeMm{250, 200}),
                   display(2, {0, 0, 2000, 1000}, 100, SizeMm{500, 250})}};
  const auto rects = desk_rects(screens, {300, -40});
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], (DeskRect{1, 300, 460, 2500, 2000}));
  EXPECT_EQ(rects[1], (DeskRect{2, 2800, -40, 5000, 2500}));
  EXPECT_TRUE(desk_rects(Screens{}, {0, 0}).empty());
}

TEST(StandsApart, TouchWithinOneMillimetre) {
  // One pixel per tenth of a millimetre, so desk positions equal pixel positions.
  auto seat = [](DeskPoint place, Rect rect = {0, 0, 5000, 3000}) {
    return PlacedSeat{
        Screens{false, {display(1, rect, 100, SizeMm{static_cast<std::uint16_t>(rect.w / 10), 1})}},
        place};
  };
  struct Case {
    const char* what;
    std::vector<PlacedSeat> seats;
    std::vector<PlacedPortal> portals;
    std::size_t index;
    bool apart;
  };
  const PlacedPortal portal{{0, 1, 0, 100, Side::right}, {1, 1, 0, 100, Side::left}};
  const Case cases[] = {
      {"0.8 mm apart, side by side", {seat({0, 0}), seat({5008, 100})}, {}, 0, false},
      {"1.0 mm apart, side by side", {seat({0, 0}), seat({5010, 100})}, {}, 0, false},
      {"1.2 mm apart, side by side", {seat({0, 0}), seat({5012, 100})}, {}, 0, true},
      {"0.8 mm apart on the left", {seat({0, 0}), seat({-5008, 100})}, {}, 0, false},
      {"stacked, 0.8 mm apart", {seat({0, 0}), seat({100, 3008})}, {}, 0, false},
      {"stacked above, 1.2 mm apart", {seat({0, 0}), seat({100, -3012})}, {}, 0, true},
      {"near but not overlapping along the edge", {seat({0, 0}), seat({5005, 3000})}, {}, 0, true},
      {"overlapping without a near edge", {seat({0, 0}), seat({1000, 1000})}, {}, 0, true},
      {"far, but at a portal's end", {seat({0, 0}), seat({90000, 0})}, {portal}, 1, false},
      {"index outside the list", {seat({0, 0})}, {}, 1, false},
      {"no displays", {PlacedSeat{}, seat({0, 0})}, {}, 0, true},
      {"alone", {seat({0, 0})}, {}, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stands_apart(c.seats, c.index, c.portals), c.apart) << c.what;
  }
}

}  // namespace
