#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/edge/home_watch.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine::edge {
namespace {

namespace layout = kr_core::layout;
using testing::seat;

layout::Display display(std::uint32_t id, std::int32_t x) {
  layout::Display d;
  d.id = id;
  d.rect = {x, 0, 1920, 1080};
  return d;
}

// This computer, with a paired computer touching its right side when `neighbour`.
ScreenLayout desk(bool neighbour = true, std::string name = "") {
  ScreenLayout l;
  l.seats.push_back(SeatRef::this_computer());
  l.placed.push_back({{false, {display(1, 0)}}, {0, 0}});
  l.placed[0].screens.displays[0].name = std::move(name);
  if (neighbour) {
    l.seats.push_back(SeatRef::peer(seat(2)));
    l.placed.push_back({{false, {display(7, 0)}}, {5080, 0}});
  }
  return l;
}

TEST(HomeWatch, PushDistanceAndCornerAreHeldWithinBounds) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> push = {
      {0, 10}, {5, 10}, {10, 10}, {60, 60}, {2000, 2000}, {5000, 2000}};
  for (auto [setting, sent] : push) {
    EXPECT_EQ(watch_push_px(setting), sent) << setting;
    auto w = compose_home_watch(desk(), setting, 32, false, std::nullopt);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->record.push_px, sent) << setting;
  }
  const std::vector<std::pair<std::uint32_t, std::int32_t>> corner = {
      {0, 0}, {32, 32}, {500, 500}, {900, 500}};
  for (auto [setting, used] : corner) EXPECT_EQ(watch_corner_px(setting), used) << setting;
  // A corner of 900 px makes the same exits as one of 500 px.
  EXPECT_EQ(compose_home_watch(desk(), 60, 900, false, std::nullopt)->exits,
            compose_home_watch(desk(), 60, 500, false, std::nullopt)->exits);
  EXPECT_NE(compose_home_watch(desk(), 60, 900, false, std::nullopt)->exits,
            compose_home_watch(desk(), 60, 32, false, std::nullopt)->exits);
}

TEST(HomeWatch, SpansOfThisComputersExits) {
  auto w = compose_home_watch(desk(), 60, 0, false, std::nullopt);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->record.portals.size(), 1U);
  const auto& span = w->record.portals[0];
  EXPECT_EQ(span.side, static_cast<std::uint8_t>(layout::Side::right));
  EXPECT_EQ(span.x, 0);
  EXPECT_EQ(span.width, 1920);
  EXPECT_EQ(span.from, 0);
  EXPECT_EQ(span.to, 1080);
  EXPECT_EQ(span.resistance, 0);
  EXPECT_EQ(w->layout_rows, 1U);
  EXPECT_EQ(w->record.pause_ms, kHoldMs);
  EXPECT_EQ(w->record.kind, kr_input::EdgeWatchRecord::Kind::Watch);
  EXPECT_FALSE(w->record.waiting);
}

TEST(HomeWatch, NoneWithoutExitsOrWithoutThisComputer) {
  EXPECT_FALSE(compose_home_watch(desk(false), 60, 32, false, std::nullopt));
  ScreenLayout others = desk();
  others.seats.erase(others.seats.begin());
  others.placed.erase(others.placed.begin());
  EXPECT_FALSE(compose_home_watch(others, 60, 32, false, std::nullopt));
}

TEST(HomeWatch, ComingHomeMakesTheWatchQuietAndRemembersTheSide) {
  auto w = compose_home_watch(desk(), 60, 32, false, Arrival{5000, layout::Side::right});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->record.kind, kr_input::EdgeWatchRecord::Kind::WatchQuiet);
  EXPECT_EQ(w->record.quiet_until, 5300U);
  EXPECT_TRUE(w->record.waiting);
  EXPECT_EQ(w->record.remembered_side, static_cast<std::uint8_t>(layout::Side::right));
  // Arrival fields are not what tells the capture side anew.
  auto plain = compose_home_watch(desk(), 60, 32, false, std::nullopt);
  EXPECT_FALSE(watch_changed(plain->record, w->record));
}

TEST(HomeWatch, TheMarkSaysWhetherThePointerWasPutBack) {
  struct Case {
    std::optional<Arrival> arrival;
    std::uint8_t mark;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0},
      {Arrival{5000, std::nullopt, false}, 1},
      {Arrival{5000, layout::Side::right, true}, 0},
  };
  for (const Case& c : cases) {
    auto w = compose_home_watch(desk(), 60, 32, false, c.arrival);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->record.mark, c.mark);
  }
  // The mark alone tells the capture side nothing new.
  auto put = compose_home_watch(desk(), 60, 32, false, cases[2].arrival);
  auto lost = compose_home_watch(desk(), 60, 32, false, cases[1].arrival);
  EXPECT_FALSE(watch_changed(put->record, lost->record));
}

TEST(HomeWatch, WhatCountsAsAChange) {
  const auto base = compose_home_watch(desk(), 60, 32, false, std::nullopt)->record;
  struct Case {
    std::string what;
    kr_input::EdgeWatchRecord now;
    bool changed;
  };
  // A display's new name changes only the geometry.
  const std::vector<Case> cases = {
      {"same", compose_home_watch(desk(), 60, 32, false, std::nullopt)->record, false},
      {"geometry alone",
       compose_home_watch(desk(true, "DP-2"), 60, 32, false, std::nullopt)->record, false},
      {"push distance", compose_home_watch(desk(), 80, 32, false, std::nullopt)->record, true},
      {"corner changes the spans", compose_home_watch(desk(), 60, 100, false, std::nullopt)->record,
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(watch_changed(base, c.now), c.changed) << c.what;
}

}  // namespace
}  // namespace korvaned::engine::edge
