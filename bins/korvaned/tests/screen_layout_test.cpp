#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/edge/screen_layout.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine::edge {
namespace {

namespace layout = kr_core::layout;
namespace settings = kr_store::settings;
using testing::seat;

using kr_test::name;

layout::Display display(std::uint32_t id, std::int32_t x, std::optional<std::uint16_t> product,
                        bool builtin = false) {
  layout::Display d;
  d.id = id;
  d.rect = {x, 0, 1920, 1080};
  d.builtin = builtin;
  if (product) {
    d.model.vendor = "ABC";
    d.model.product = *product;
  }
  return d;
}

Screens screens(std::vector<layout::Display> displays) {
  return Screens{false, std::move(displays)};
}

settings::PortalEnd end(std::string_view seat_name, std::uint32_t display, std::uint8_t from = 0,
                        std::uint8_t to = 100) {
  return settings::PortalEnd{
      name(seat_name), display, layout::Side::right, std::nullopt, {from, to}};
}

// Two paired computers, "left" and "right", and this computer "desk".
struct Desk {
  settings::LayoutSettings settings;
  std::map<SeatId, Screens> received;
  LayoutSources sources;

  Desk() {
    received[seat(1)] = screens({display(1, 0, 0x10)});
    received[seat(2)] = screens({display(7, 0, 0x20), display(8, 1920, 0x21)});
    settings.seats[name("desk")] = {0, 0};
    settings.seats[name("left")] = {-5080, 0};
    settings.seats[name("right")] = {5080, 0};
    sources.own_name = "desk";
    sources.own_displays = screens({display(3, 0, 0x30)});
    sources.peer_displays = &received;
    sources.roster = {{seat(1), "left"}, {seat(2), "right"}};
    sources.settings = &settings;
  }
};

TEST(ScreenLayout, SeatsThisComputerFirstThenRosterOrderWhenPlacedAndKnown) {
  struct Case {
    std::string what;
    bool own_placed;
    bool own_known;
    bool right_known;
    std::vector<SeatRef> seats;
  };
  const std::vector<Case> cases = {
      {"all",
       true,
       true,
       true,
       {SeatRef::this_computer(), SeatRef::peer(seat(1)), SeatRef::peer(seat(2))}},
      {"own name not placed", false, true, true, {SeatRef::peer(seat(1)), SeatRef::peer(seat(2))}},
      {"own displays not read",
       true,
       false,
       true,
       {SeatRef::peer(seat(1)), SeatRef::peer(seat(2))}},
      {"peer never sent its displays",
       true,
       true,
       false,
       {SeatRef::this_computer(), SeatRef::peer(seat(1))}},
  };
  for (const auto& c : cases) {
    Desk desk;
    if (!c.own_placed) desk.settings.seats.erase(name("desk"));
    if (!c.own_known) desk.sources.own_displays.reset();
    if (!c.right_known) desk.received.erase(seat(2));
    desk.settings.portals.push_back({end("desk", 3), end("right", 7)});
    const ScreenLayout built = build_layout(desk.sources);
    EXPECT_EQ(built.seats, c.seats) << c.what;
    EXPECT_EQ(built.placed.size(), c.seats.size()) << c.what;
    // A portal is kept only when both its ends are in the layout.
    const bool portal_kept = c.own_placed && c.own_known && c.right_known;
    EXPECT_EQ(built.portals.size(), portal_kept ? 1U : 0U) << c.what;
  }
}

TEST(ScreenLayout, PlacesAndTheSeatTheMonitorShows) {
  Desk desk;
  desk.sources.monitor_shows = SeatRef::peer(seat(2));
  const ScreenLayout built = build_layout(desk.sources);
  ASSERT_EQ(built.placed.size(), 3U);
  EXPECT_EQ(built.placed[1].place, (layout::DeskPoint{-5080, 0}));
  EXPECT_EQ(built.placed[2].place, (layout::DeskPoint{5080, 0}));
  EXPECT_EQ(built.monitor_shows, 2U);

  desk.received.erase(seat(2));
  EXPECT_EQ(build_layout(desk.sources).monitor_shows, std::nullopt);
}

TEST(ScreenLayout, PortalFollowsADisplayWhoseIdChangedWhileItsModelNamesOne) {
  Desk desk;
  settings::PortalEnd moved = end("right", 70);
  moved.model = "ABC:0021";
  desk.settings.portals.push_back({end("desk", 3), moved});
  ScreenLayout built = build_layout(desk.sources);
  ASSERT_EQ(built.portals.size(), 1U);
  EXPECT_EQ(built.portals[0].b.seat, 2U);
  EXPECT_EQ(built.portals[0].b.display, 8U);

  // Two displays with that model: the portal is left out.
  desk.received[seat(2)].displays[0].model.product = 0x21;
  EXPECT_TRUE(build_layout(desk.sources).portals.empty());
}

TEST(ScreenLayout, SharedMonitorMarks) {
  struct Case {
    std::string what;
    std::vector<layout::Display> right;
    bool with_monitor;
    bool by_hand_mark;
    std::optional<std::vector<std::optional<std::string>>> panels;  // none: absent
  };
  const std::vector<Case> cases = {
      {"marked by hand, no monitor configuration",
       {display(7, 0, 0x20), display(8, 1920, 0x21)},
       false,
       true,
       {{std::nullopt, "by-hand"}}},
      {"marked by hand, monitor configured",
       {display(7, 0, 0x20), display(8, 1920, 0x21)},
       true,
       true,
       {{std::nullopt, "ABC:0099:"}}},
      {"the display matching the monitor's key",
       {display(7, 0, 0x99), display(8, 1920, 0x21)},
       true,
       false,
       {{"ABC:0099:", std::nullopt}}},
      {"the only display not built in",
       {display(7, 0, 0x20, true), display(8, 1920, 0x21)},
       true,
       false,
       {{std::nullopt, "ABC:0099:"}}},
      {"every display built in",
       {display(7, 0, 0x20, true)},
       true,
       false,
       std::vector<std::optional<std::string>>{std::nullopt}},
      {"two external displays, none matching",
       {display(7, 0, 0x20), display(8, 1920, 0x21)},
       true,
       false,
       std::nullopt},
      {"two matching", {display(7, 0, 0x99), display(8, 1920, 0x99)}, true, false, std::nullopt},
      {"no monitor configuration",
       {display(7, 0, 0x20), display(8, 1920, 0x21)},
       false,
       false,
       {{std::nullopt, std::nullopt}}},
  };
  for (const auto& c : cases) {
    Desk desk;
    desk.received[seat(2)] = screens(c.right);
    if (c.with_monitor) desk.sources.monitor = MonitorFacts{"ABC:0099:", "Panel", {"right"}, {}};
    if (c.by_hand_mark) desk.settings.shared[name("right")] = {8, std::nullopt};
    const auto got = seat_displays(desk.sources, seat(2), "right");
    ASSERT_EQ(got.has_value(), c.panels.has_value()) << c.what;
    const ScreenLayout built = build_layout(desk.sources);
    EXPECT_EQ(built.index_of(SeatRef::peer(seat(2))).has_value(), c.panels.has_value()) << c.what;
    // The list as received is still what the seat's name gives.
    const auto by_name = displays_by_name(desk.sources, "right");
    ASSERT_TRUE(by_name.has_value()) << c.what;
    if (!got) {
      EXPECT_EQ(*by_name, desk.received[seat(2)]) << c.what;
      continue;
    }
    std::vector<std::optional<std::string>> panels;
    for (const auto& d : got->displays) panels.push_back(d.panel);
    EXPECT_EQ(panels, *c.panels) << c.what;
  }
}

TEST(ScreenLayout, MonitorKnowsASeatByInputNameExactlyOrPeerNameIgnoringCase) {
  Desk desk;
  desk.received[seat(2)] = screens({display(7, 0, 0x20), display(8, 1920, 0x21)});
  desk.sources.monitor = MonitorFacts{"ABC:0099:", "Panel", {"Right"}, {}};
  // An input name must be the seat's name exactly: this seat is not known to share.
  EXPECT_TRUE(seat_displays(desk.sources, seat(2), "right").has_value());
  desk.sources.monitor->config_peers = {"RIGHT"};
  EXPECT_FALSE(seat_displays(desk.sources, seat(2), "right").has_value());
}

TEST(ScreenLayout, TheFirstPlacedSeatWhoseSharedDisplayCannotBeTold) {
  Desk desk;
  EXPECT_EQ(unresolved_shared_seat(desk.sources), std::nullopt);
  // Two external displays and none matching the monitor: "right" cannot be told.
  desk.sources.monitor = MonitorFacts{"ABC:0099:", "Panel", {"right", "left"}, {}};
  EXPECT_EQ(unresolved_shared_seat(desk.sources), "right");
  // Roster order decides between two such seats.
  desk.received[seat(1)] = screens({display(1, 0, 0x10), display(2, 1920, 0x11)});
  EXPECT_EQ(unresolved_shared_seat(desk.sources), "left");
  // A seat not placed, or whose list never came, does not count.
  desk.settings.seats.erase(name("left"));
  EXPECT_EQ(unresolved_shared_seat(desk.sources), "right");
  desk.received.erase(seat(2));
  EXPECT_EQ(unresolved_shared_seat(desk.sources), std::nullopt);
}

TEST(ScreenLayout, TheSeatsTheMonitorKnows) {
  Desk desk;
  // Without a monitor configuration only the first name is given.
  EXPECT_EQ(monitor_seat_names(desk.sources, "desk"), std::vector<std::string>{"desk"});
  EXPECT_TRUE(monitor_seat_names(desk.sources, std::nullopt).empty());
  // An input name matches exactly, a configuration peer in any case; roster order holds.
  desk.sources.monitor = MonitorFacts{"ABC:0099:", "Panel", {"Left"}, {"RIGHT"}};
  EXPECT_EQ(monitor_seat_names(desk.sources, "desk"), (std::vector<std::string>{"desk", "right"}));
  desk.sources.monitor->input_names = {"left"};
  EXPECT_EQ(monitor_seat_names(desk.sources, std::nullopt),
            (std::vector<std::string>{"left", "right"}));
}

TEST(ScreenLayout, DisplaysByName) {
  Desk desk;
  EXPECT_EQ(displays_by_name(desk.sources, "desk"), desk.sources.own_displays);
  EXPECT_EQ(displays_by_name(desk.sources, "left"), desk.received[seat(1)]);
  EXPECT_EQ(displays_by_name(desk.sources, "nobody"), std::nullopt);
  desk.received.erase(seat(1));
  EXPECT_EQ(displays_by_name(desk.sources, "left"), std::nullopt);
}

TEST(PortalEnds, RefusalsAndAcceptedEnds) {
  struct Case {
    std::string what;
    settings::PortalEnd asked;
    std::optional<std::string> code;  // none: accepted
    std::string sentence;
    std::map<std::string, std::string, std::less<>> words;
  };
  const std::vector<Case> cases = {
      {"whole edge", end("right", 7, 0, 100), std::nullopt, "", {}},
      {"empty span",
       end("right", 7, 50, 50),
       "layout_portal_span",
       "a portal's part of an edge goes from 0 to 100 %, its start before its end: right's is 50 "
       "to 50",
       {{"from", "50"}, {"seat", "right"}, {"to", "50"}}},
      {"reversed span", end("right", 7, 60, 40), "layout_portal_span", "", {}},
      {"past the end", end("right", 7, 0, 101), "layout_portal_span", "", {}},
      {"offline since start",
       end("gone", 1),
       "layout_displays_unknown",
       "gone's displays are not known yet: they are once it is online",
       {{"seat", "gone"}}},
      {"no such display",
       end("right", 9),
       "layout_no_display",
       "right has no display 9 now",
       {{"display", "9"}, {"seat", "right"}}},
  };
  for (const auto& c : cases) {
    Desk desk;
    desk.sources.roster.push_back({seat(3), "gone"});
    const auto got = check_portal_end({}, desk.sources, c.asked);
    ASSERT_EQ(got.ok(), !c.code.has_value()) << c.what;
    if (got.ok()) {
      EXPECT_EQ(got.value().model, "ABC:0020") << c.what;
      continue;
    }
    EXPECT_EQ(got.error().said.code, *c.code) << c.what;
    if (!c.sentence.empty()) {
      EXPECT_EQ(got.error().sentence, c.sentence) << c.what;
      EXPECT_EQ(got.error().said.args, c.words) << c.what;
    }
  }
}

TEST(PortalEnds, AnUnchangedSavedEndIsKeptWithoutAnyDisplayList) {
  Desk desk;
  settings::PortalEnd saved = end("gone", 4, 10, 90);
  saved.model = "OLD:0001";
  settings::PortalEnd asked = end("gone", 4, 10, 90);
  const std::vector<settings::PortalEnd> saved_ends = {saved};
  const auto got = check_portal_end(saved_ends, desk.sources, asked);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), saved);
  // Another span of the same edge is checked afresh.
  asked.span = {10, 80};
  EXPECT_FALSE(check_portal_end(saved_ends, desk.sources, asked).ok());
}

TEST(ApartSeats, ASeatJoinedByAPortalNeverStandsApart) {
  Desk desk;
  // Far apart on the desk: every seat stands apart.
  desk.settings.seats[name("left")] = {-900000, 0};
  desk.settings.seats[name("right")] = {900000, 0};
  ScreenLayout built = build_layout(desk.sources);
  EXPECT_EQ(apart_seats(desk.sources, built.seats, built.placed, built.portals),
            (std::vector<std::string>{"desk", "left", "right"}));

  desk.settings.portals.push_back({end("desk", 3), end("right", 7)});
  built = build_layout(desk.sources);
  EXPECT_EQ(apart_seats(desk.sources, built.seats, built.placed, built.portals),
            (std::vector<std::string>{"left"}));

  // A seat no longer in the roster is skipped.
  desk.sources.roster.erase(desk.sources.roster.begin());
  EXPECT_TRUE(apart_seats(desk.sources, built.seats, built.placed, built.portals).empty());
}

TEST(ApartSeats, TouchingSeatsDoNotStandApart) {
  Desk desk;
  // 1920 px at 96 per inch is 5080 tenths of a millimetre: the three touch in a row.
  const ScreenLayout built = build_layout(desk.sources);
  EXPECT_TRUE(apart_seats(desk.sources, built.seats, built.placed, built.portals).empty());
}

}  // namespace
}  // namespace korvaned::engine::edge
