// The desk table: what is told to paired computers once a second, the tables they tell, and the
// table of computers the paired ones told of that are not paired here, the part built alone
// with a recording context.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <shared_mutex>

#include "engine/desk/alias_clashes.hpp"
#include "engine/desk/desk_part.hpp"
#include "engine/desk/desk_table.hpp"
#include "engine/desk/unpaired.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/test_seats.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_core::id::SeatName;
using kr_core::layout::Display;
using kr_core::layout::Screens;
using kr_core::layout::SizeMm;
using kr_rt::log::Level;
using kr_store::settings::DeskPoint;
using msg::Place;
using msg::Size;

using kr_test::name;

Display display(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                std::optional<kr_core::layout::SizeMm> mm = std::nullopt) {
  Display d;
  d.id = 1;
  d.rect = {x, y, w, h};
  d.mm = mm;
  return d;
}

TEST(DeskTable, PlacesOutsideTheLimitAreLeftOut) {
  struct Case {
    DeskPoint point;
    std::optional<Place> want;
  };
  const std::vector<Case> cases = {
      {{0, 0}, Place{0, 0}},
      {{1'000'000, -1'000'000}, Place{1'000'000, -1'000'000}},
      {{2'000'000, 0}, std::nullopt},
      {{0, -1'000'001}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::desk_place(c.point), c.want) << c.point.x << "," << c.point.y;
  }
}

TEST(DeskTable, TheSizeIsTheBoxAroundAllDisplaysRoundedHalvesAway) {
  struct Case {
    const char* what;
    Screens screens;
    std::optional<Size> want;
  };
  // 500 mm over 2000 px: a quarter of a millimetre, 2.5 tenths, a pixel.
  const kr_core::layout::SizeMm quarter{500, 250};
  const std::vector<Case> cases = {
      {"one display", {false, {display(0, 0, 2000, 1001, quarter)}}, Size{5000, 2503}},
      {"two side by side",
       {false, {display(0, 0, 2000, 1000, quarter), display(2000, -200, 400, 300)}},
       Size{6000, 3000}},
      {"no displays", {false, {}}, std::nullopt},
      {"a box of no width", {false, {display(10, 10, 0, 500)}}, std::nullopt},
      // At 96 pixels an inch, 400,000 pixels are more than 100 m.
      {"too large", {false, {display(0, 0, 400'000, 10)}}, std::nullopt},
      {"an end beyond the 32-bit range saturates",
       {false,
        {display(std::numeric_limits<std::int32_t>::max() - 100, 0, 1000, 100, SizeMm{250, 25})}},
       Size{250, 250}},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::desk_size(c.screens), c.want) << c.what;
}

// The desk table of "base" (seat 9) built alone, with seventeen paired computers: desk (seat 1),
// then p02 .. p17 (seats 2 .. 17).
struct DeskBench {
  RecordingContext ctx;
  std::unique_ptr<desk::DeskTable> part;
  DeskBench() {
    ctx.name = "base";
    ctx.pair(seat(1), "desk");
    for (std::uint8_t n = 2; n <= 17; ++n) {
      const std::string name = fmt::format("p{:02}", n);
      ctx.shared_roster.roster.peers.push_back(
          kr_store::PeerRecord{seat(n), kr_test::name(name), kr_core::Platform::Windows,
                               kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    }
    part = std::make_unique<desk::DeskTable>(ctx, ctx, ctx, ctx, seat(9));
    part->follow_layout(ctx);
  }
  // Seat `n` comes up, its Hello naming `features`.
  void up(std::uint8_t n, const std::vector<std::string>& features) {
    ctx.connect(seat(n), features);
    part->peer_up(seat(n));
  }
  void told(const SeatId& sender, const msg::Desk& desk) {
    EXPECT_TRUE(part->on_peer_message(sender, desk));
  }
  std::vector<std::pair<SeatId, msg::Desk>> desks_sent() const {
    std::vector<std::pair<SeatId, msg::Desk>> out;
    for (const auto& s : ctx.recording->sent) {
      if (const auto* d = s.message.as<msg::Desk>()) out.emplace_back(s.to, *d);
    }
    return out;
  }
  void step(std::uint64_t at) {
    ctx.now_ms = at;
    part->step(at);
  }
};

TEST(DeskRound, SixteenOfSeventeenGoOnceAndAgainOnlyAfterAChangeAtTheNextSecond) {
  DeskBench b;
  b.up(1, {"desk.peers.v1"});
  b.up(2, {"desk.peers.v1", "game.desk.v1"});
  b.up(3, {"game.desk.v1"});
  b.ctx.settings_view.layout.seats[name("base")] = {-50, 70};
  b.ctx.settings_view.layout.seats[name("p17")] = {1, 1};
  EXPECT_EQ(b.part->deadline(), std::nullopt);
  b.step(5000);
  EXPECT_EQ(b.part->deadline(), 6000u);

  auto sent = b.desks_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, seat(1));
  EXPECT_EQ(sent[1].first, seat(2));
  const msg::Desk& table = sent[0].second;
  EXPECT_EQ(sent[1].second, table);
  EXPECT_EQ(table.at, (Place{-50, 70}));
  ASSERT_EQ(table.seats.size(), 16u);
  EXPECT_EQ(table.seats[0].name.str(), "desk");
  EXPECT_EQ(table.seats[0].platform, kr_core::Platform::Linux);
  EXPECT_EQ(table.seats[15].name.str(), "p16");
  EXPECT_EQ(table.seats[15].id, seat(16));
  EXPECT_EQ(table.seats[15].platform, kr_core::Platform::Windows);
  for (const auto& row : table.seats) {
    EXPECT_FALSE(row.at) << row.name.str();
    EXPECT_FALSE(row.size) << row.name.str();
  }

  // Nothing changed: nothing more goes, within the second or after it.
  b.ctx.recording->sent.clear();
  b.step(5999);
  b.step(6000);
  b.step(7000);
  EXPECT_TRUE(b.desks_sent().empty());

  // A place moves and a display list arrives: the next round, and not before, tells both.
  b.ctx.settings_view.layout.seats[name("p05")] = {100, -200};
  b.ctx.peer_displays[seat(2)] = Screens{false, {display(0, 0, 2000, 1000, {{500, 250}})}};
  b.step(7999);
  EXPECT_TRUE(b.desks_sent().empty());
  b.step(8000);
  sent = b.desks_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second.seats[4].at, (Place{100, -200}));
  EXPECT_EQ(sent[0].second.seats[1].size, (Size{5000, 2500}));
}

TEST(DeskRound, AFailedSendIsTriedAgainAndAComputerBackGetsTheWholeTable) {
  DeskBench b;
  b.up(1, {"desk.peers.v1"});
  b.up(2, {"desk.peers.v1"});
  b.ctx.recording->refuse_sends = kr_link::LinkError::not_connected(seat(1));
  b.step(5000);
  EXPECT_TRUE(b.part->sent().empty());
  b.ctx.recording->refuse_sends.reset();
  b.step(6000);
  EXPECT_EQ(b.desks_sent().size(), 2u);
  EXPECT_EQ(b.part->sent().size(), 2u);

  // Seat 2 goes: its entry goes at the next round. Back, it gets the table at the next step.
  b.ctx.recording->sent.clear();
  b.ctx.seats.erase(seat(2));
  b.step(7000);
  EXPECT_FALSE(b.part->sent().contains(seat(2)));
  b.up(2, {"desk.peers.v1"});
  EXPECT_EQ(b.part->deadline(), std::nullopt);
  b.step(7001);
  auto sent = b.desks_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, seat(2));
}

TEST(DeskRound, TheDeskOfAComputerNoLongerPairedIsDropped) {
  DeskBench b;
  b.up(1, {"desk.peers.v1"});
  msg::Desk told;
  told.seats.push_back(
      msg::DeskSeat{name("far"), seat(40), std::nullopt, std::nullopt, kr_core::Platform::Macos});
  b.told(seat(2), told);
  b.told(seat(1), told);
  ASSERT_EQ(b.part->peer_desks().size(), 2u);
  std::erase_if(b.ctx.shared_roster.roster.peers,
                [](const kr_store::PeerRecord& p) { return p.id == seat(2); });
  b.step(5000);
  EXPECT_EQ(b.part->peer_desks().size(), 1u);
  EXPECT_TRUE(b.part->peer_desks().contains(seat(1)));
  std::vector<desk::UnpairedRow> rows;
  {
    std::shared_lock lock(b.ctx.shared_roster.lock);
    rows = b.part->merge_seat_table(b.ctx.shared_roster.roster.peers);
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "far");
  EXPECT_EQ(rows[0].via, std::vector<std::string>{"desk"});
  EXPECT_EQ(rows[0].fingerprint, seat(40).fingerprint());
}

TEST(DeskTablePart, ADeskIsLoggedAndStoredOncePerChangeAndOnlyFromAPairedComputer) {
  DeskBench b;
  LogLines logs;
  b.told(seat(1), msg::Desk{});
  b.told(seat(1), msg::Desk{});
  EXPECT_EQ(logs.count(Level::info, "desk is paired with: no other computer"), 1);

  msg::Desk two;
  two.seats.push_back(
      {name("attic"), seat(25), std::nullopt, std::nullopt, kr_core::Platform::Linux});
  two.seats.push_back(
      {name("cellar"), seat(26), std::nullopt, std::nullopt, kr_core::Platform::Linux});
  b.told(seat(1), two);
  EXPECT_EQ(logs.count(Level::info, "desk is paired with: attic, cellar"), 1);
  EXPECT_EQ(b.part->peer_desks().at(seat(1)), two);

  b.told(seat(30), msg::Desk{});
  EXPECT_EQ(b.part->peer_desks().count(seat(30)), 0U);

  // A computer that comes up tells its desk afresh.
  b.part->peer_up(seat(1));
  EXPECT_EQ(b.part->peer_desks().count(seat(1)), 0U);
  b.told(seat(1), two);
  EXPECT_EQ(logs.count(Level::info, "desk is paired with: attic, cellar"), 2);
}

TEST(DeskTablePart, TheUnpairedRowsCarryTheAliasesThatDoNotClash) {
  DeskBench b;
  b.ctx.settings_view.aliases = {5, {{name("far"), "Far Away"}, {name("desk"), "P05"}}};
  msg::Desk told;
  told.seats.push_back(
      msg::DeskSeat{name("far"), seat(40), std::nullopt, std::nullopt, kr_core::Platform::Linux});
  b.told(seat(1), told);
  auto rows = b.part->seat_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].alias, "Far Away");
  std::vector<std::string> names;
  kr_store::settings::Aliases in_force;
  {
    std::shared_lock lock(b.ctx.shared_roster.lock);
    names = b.part->names_in_use(b.ctx.shared_roster.roster.peers);
    in_force = b.part->seat_columns(b.ctx.shared_roster.roster.peers);
  }
  std::vector<std::string> want{"base", "desk"};
  for (int n = 2; n <= 17; ++n) want.push_back(fmt::format("p{:02}", n));
  want.push_back("far");
  EXPECT_EQ(names, want);
  EXPECT_EQ(in_force.seats, (desk::AliasMap{{name("far"), "Far Away"}}));
}

TEST(DeskTablePart, TakesOnlyDesks) {
  DeskBench b;
  EXPECT_FALSE(b.part->on_peer_message(seat(1), msg::Aliases{1, {}}));
  EXPECT_FALSE(b.part->on_peer_message(seat(1), msg::Game{true, 0}));
}

msg::DeskSeat told_seat(const char* name, std::uint8_t id, std::optional<Place> at = std::nullopt,
                        std::optional<Size> size = std::nullopt) {
  return msg::DeskSeat{kr_test::name(name), seat(id), at, size, kr_core::Platform::Linux};
}

TEST(UnpairedTable, RowsFromTheTellersInNameOrder) {
  const SeatId own = seat(9);
  // Paired: "zed" (seat 1) and "amy" (seat 2) told their desks; "bob" (seat 3) did not.
  const std::vector<desk::Paired> roster = {{seat(1), "zed"}, {seat(2), "amy"}, {seat(3), "bob"}};
  std::map<SeatId, msg::Desk> desks;
  desks[seat(1)] = msg::Desk{
      Place{0, 0},
      {told_seat("base", 9), told_seat("bob", 3), told_seat("cat", 20, Place{10, 10}, Size{5, 5}),
       told_seat("dan", 21, Place{-5, 0}), told_seat("amy", 30)}};
  desks[seat(2)] = msg::Desk{Place{100, 100},
                             {told_seat("cat", 20, Place{200, 300}), told_seat("cat", 22),
                              told_seat("eve", 23, Place{1, 1})}};
  // amy is placed here at (1100, 100): her desk moves by (1000, 0); zed is not placed.
  std::map<SeatName, DeskPoint> places = {{name("amy"), {1100, 100}}};

  auto rows = desk::merge_seat_table(own, "base", roster, desks, places);
  ASSERT_EQ(rows.size(), 3u);
  // cat: told first by amy (the first teller by name) with a place, then by zed, whose size fills
  // what amy left out.
  EXPECT_EQ(rows[0].name, "cat");
  EXPECT_EQ(rows[0].via, (std::vector<std::string>{"amy", "zed"}));
  EXPECT_EQ(rows[0].at, (Place{1200, 300}));
  EXPECT_EQ(rows[0].size, (Size{5, 5}));
  EXPECT_EQ(rows[0].fingerprint, seat(20).fingerprint());
  // dan: only zed, who is not placed here, so no place.
  EXPECT_EQ(rows[1].name, "dan");
  EXPECT_EQ(rows[1].at, std::nullopt);
  EXPECT_EQ(rows[2].name, "eve");
  EXPECT_EQ(rows[2].at, (Place{1001, 1}));
  EXPECT_FALSE(rows[0].alias);
}

TEST(UnpairedTable, OffsetsAreWideAndAPlaceOutsideThe32BitRangeIsLeftOut) {
  const std::vector<desk::Paired> roster = {{seat(1), "amy"}};
  constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min() + 1000;
  std::map<SeatId, msg::Desk> desks;
  desks[seat(1)] =
      msg::Desk{Place{kLow, 0},
                {told_seat("near", 20, Place{kLow + 5, 7}),
                 told_seat("far", 21, Place{std::numeric_limits<std::int32_t>::max(), 0})}};
  // The offset itself, 1,000,000 − kLow, does not fit in 32 bits.
  std::map<SeatName, DeskPoint> places = {{name("amy"), {1'000'000, 0}}};
  auto rows = desk::merge_seat_table(seat(9), "base", roster, desks, places);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "far");
  EXPECT_EQ(rows[0].at, std::nullopt);
  EXPECT_EQ(rows[1].name, "near");
  EXPECT_EQ(rows[1].at, (Place{1'000'005, 7}));
}

}  // namespace
}  // namespace korvaned::engine::testing
