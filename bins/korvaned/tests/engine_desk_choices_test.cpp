// Game mode and the aliases for the whole desk: which side's choice wins, what is told to whom,
// and what is saved in korvaned.toml.

#include <gtest/gtest.h>

#include <shared_mutex>

#include "kr_test/temp_folder.hpp"
#include "engine/desk/alias_clashes.hpp"
#include "engine/desk/desk_time.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/ids.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_core::id::SeatName;
using kr_rt::log::Level;
using kr_store::testing::file_bytes;
using kr_store::testing::put_file;
using kr_store::testing::TempFolder;

constexpr std::uint64_t kWall = 1'800'000'000'000;

using kr_test::name;

TEST(DeskChoices, SameNameTrimsAndIgnoresCase) {
  EXPECT_TRUE(desk::same_name("Work", " work\t"));
  EXPECT_TRUE(desk::same_name("LAPTOP", "laptop"));
  EXPECT_FALSE(desk::same_name("work", "wor k"));
  EXPECT_FALSE(desk::same_name("work", "works"));
}

TEST(DeskChoices, ClashingAliasesAreDroppedTogether) {
  struct Case {
    const char* what;
    desk::AliasMap aliases;
    std::vector<std::string> in_use;
    desk::AliasMap left;
    std::vector<SeatName> dropped;
  };
  const std::vector<Case> cases = {
      {"two seats, one alias",
       {{name("a"), "Work"}, {name("b"), "work "}, {name("c"), "Cee"}},
       {"base"},
       {{name("c"), "Cee"}},
       {name("a"), name("b")}},
      {"a paired computer's name",
       {{name("desk"), "Laptop"}},
       {"base", "desk", "laptop"},
       {},
       {name("desk")}},
      {"the seat's own name in other letters",
       {{name("desk"), "DESK"}},
       {"base", "desk"},
       {{name("desk"), "DESK"}},
       {}},
      {"another entry's seat",
       {{name("a"), "B"}, {name("b"), "Bee"}},
       {},
       {{name("b"), "Bee"}},
       {name("a")}},
  };
  for (const auto& c : cases) {
    desk::AliasMap aliases = c.aliases;
    EXPECT_EQ(desk::seat_range_iter(aliases, c.in_use), c.dropped) << c.what;
    EXPECT_EQ(aliases, c.left) << c.what;
  }
}

TEST(DeskChoices, TheDayAheadLimitAndTheOrders) {
  EXPECT_EQ(desk::seconds_too_far_ahead(kWall + 86'400'000, kWall), std::nullopt);
  EXPECT_EQ(desk::seconds_too_far_ahead(kWall + 86'400'001, kWall), 86'400u);
  EXPECT_EQ(desk::counted_time(kWall + 86'400'001, kWall), 0u);
  EXPECT_EQ(desk::counted_time(kWall + 86'400'000, kWall), kWall + 86'400'000);
  EXPECT_EQ(desk::seconds_too_far_ahead(UINT64_MAX, UINT64_MAX - 5), std::nullopt);

  using desk::Order;
  EXPECT_EQ(desk::game_order(true, 5, false, 5), Order::ReceivedNewer);
  EXPECT_EQ(desk::game_order(false, 5, true, 5), Order::LocalNewer);
  EXPECT_EQ(desk::game_order(true, 5, true, 5), Order::Same);
  EXPECT_EQ(desk::game_order(false, 6, true, 5), Order::ReceivedNewer);
  EXPECT_EQ(desk::game_order(true, 4, false, 5), Order::LocalNewer);

  const desk::AliasMap one = {{name("a"), "A"}};
  const desk::AliasMap two = {{name("a"), "B"}};
  EXPECT_EQ(desk::aliases_order(one, 5, one, 5), Order::Same);
  EXPECT_EQ(desk::aliases_order(one, 6, two, 5), Order::ReceivedNewer);
  // At the same time both sides put the same one first.
  EXPECT_EQ(desk::aliases_order(one, 5, two, 5), Order::LocalNewer);
  EXPECT_EQ(desk::aliases_order(two, 5, one, 5), Order::ReceivedNewer);
}

// An engine with two paired computers, desk (seat 1) and tower (seat 2), both connected and
// taking both choices, on a wall clock the test sets.
struct ChoiceBench : EngineBench {
  std::shared_ptr<kr_rt::ManualWallClock> wall = std::make_shared<kr_rt::ManualWallClock>(kWall);
  LogLines logs;
  ChoiceBench() {
    roster->roster.peers.push_back(
        kr_store::PeerRecord{seat(2), name("tower"), kr_core::Platform::Linux, kr_store::Grants{},
                             std::nullopt, std::nullopt, 0});
    engine->parts_for_tests().wall = wall;
    engine->parts_for_tests().own_name = "base";
    up(1, "desk");
    up(2, "tower");
    link->sent.clear();
  }
  void up(std::uint8_t n, const char* name) {
    msg::Hello hello;
    hello.seat_name = name;
    hello.platform = kr_core::Platform::Linux;
    hello.features = {"game.desk.v1", "desk.aliases.v1"};
    link_event(kr_link::event::Up{
        hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), seat(n)});
  }
  kr_store::settings::Settings& settings() { return engine->parts_for_tests().settings; }
  template <class T>
  std::vector<T> sent_to(std::uint8_t n) const {
    std::vector<T> out;
    for (const auto& s : link->sent) {
      if (s.to != seat(n)) continue;
      if (const T* m = s.message.as<T>()) out.push_back(*m);
    }
    return out;
  }
  void told(std::uint8_t n, msg::ControlMessage m) {
    link_event(kr_link::event::Message{seat(n), std::move(m)});
  }
  // Time passes, and the engine takes its periodic step.
  void advance(std::uint64_t ms) {
    clock->advance(ms);
    engine->step(clock->now_ms());
  }
};

TEST(DeskChoices, GameModeFromAPeer) {
  struct Case {
    const char* what;
    bool mode;
    std::uint64_t mode_at;
    msg::Game told;
    bool mode_after;
    std::uint64_t at_after;
    std::vector<msg::Game> back;    // to the sender
    std::vector<msg::Game> passed;  // to the other computer
  };
  constexpr std::uint64_t kDay = 86'400'000;
  const std::vector<Case> cases = {
      {"newer on",
       false,
       kWall - 50,
       {true, kWall - 10},
       true,
       kWall - 10,
       {},
       {{true, kWall - 10}}},
      {"a tie goes to on",
       false,
       kWall - 10,
       {true, kWall - 10},
       true,
       kWall - 10,
       {},
       {{true, kWall - 10}}},
      {"off against on at the same time is told on",
       true,
       kWall - 10,
       {false, kWall - 10},
       true,
       kWall - 10,
       {{true, kWall - 10}},
       {}},
      {"older is told the newer",
       true,
       kWall,
       {false, kWall - 1},
       true,
       kWall,
       {{true, kWall}},
       {}},
      {"the same changes nothing", true, kWall, {true, kWall}, true, kWall, {}, {}},
      {"a day ahead is taken",
       false,
       0,
       {true, kWall + kDay},
       true,
       kWall + kDay,
       {},
       {{true, kWall + kDay}}},
      {"a day and a millisecond is refused", false, 0, {true, kWall + kDay + 1}, false, 0, {}, {}},
      {"a local time over a day ahead loses",
       true,
       kWall + kDay + 1,
       {false, 5},
       false,
       5,
       {},
       {{false, 5}}},
  };
  for (const auto& c : cases) {
    ChoiceBench b;
    b.settings().game.mode = c.mode;
    b.settings().game.mode_at = c.mode_at;
    b.told(1, c.told);
    EXPECT_EQ(b.settings().game.mode, c.mode_after) << c.what;
    EXPECT_EQ(b.settings().game.mode_at, c.at_after) << c.what;
    EXPECT_EQ(b.sent_to<msg::Game>(1), c.back) << c.what;
    EXPECT_EQ(b.sent_to<msg::Game>(2), c.passed) << c.what;
  }
}

TEST(DeskChoices, GameLinesAndAnUnpairedSender) {
  ChoiceBench b;
  b.told(1, msg::Game{true, kWall + 86'400'001});
  EXPECT_TRUE(b.logs.has(Level::warn,
                         "desk said game mode with a time 86400 s ahead of this "
                         "computer's clock; ignored"));
  b.told(1, msg::Game{true, kWall});
  EXPECT_TRUE(b.logs.has(Level::info, "desk turned game mode on for the desk"));

  // A computer that is not paired has no say, and nothing is said about it.
  b.told(7, msg::Game{false, kWall + 5});
  b.told(7, msg::Aliases{kWall + 5, {{name("desk"), "Main"}}});
  EXPECT_TRUE(b.settings().game.mode);
  EXPECT_TRUE(b.settings().aliases.seats.empty());
  EXPECT_TRUE(b.link->sent_of<msg::Game>().size() == 1u);  // tower was told, the stranger not
  EXPECT_TRUE(b.link->sent_of<msg::Aliases>().empty());
}

TEST(DeskChoices, AliasesFromAPeer) {
  ChoiceBench b;
  b.settings().aliases = {kWall - 100, {{name("base"), "Old"}}};
  // Two seats given the same alias lose it, one named as a paired computer loses it, the rest
  // counts.
  b.told(1, msg::Aliases{kWall - 10,
                         {{name("a"), "Work"},
                          {name("b"), "work "},
                          {name("desk"), "Tower"},
                          {name("base"), "Den"}}});
  EXPECT_TRUE(b.logs.has(Level::warn,
                         "desk told aliases that pass one computer off as another; "
                         "dropped those of a, b, desk"));
  const kr_store::settings::Aliases want{kWall - 10, {{name("base"), "Den"}}};
  EXPECT_EQ(b.settings().aliases, want);
  EXPECT_TRUE(b.logs.has(Level::info, "desk says the desk's computers are called: base = \"Den\""));
  EXPECT_TRUE(b.sent_to<msg::Aliases>(1).empty());
  ASSERT_EQ(b.sent_to<msg::Aliases>(2).size(), 1u);
  EXPECT_EQ(b.sent_to<msg::Aliases>(2)[0], (msg::Aliases{want.at, want.seats}));

  // Older ones are answered with the newer set; a time too far ahead is refused.
  b.link->sent.clear();
  b.told(2, msg::Aliases{kWall - 20, {}});
  ASSERT_EQ(b.sent_to<msg::Aliases>(2).size(), 1u);
  EXPECT_EQ(b.sent_to<msg::Aliases>(2)[0].at, kWall - 10);
  b.told(2, msg::Aliases{kWall + 86'400'001, {}});
  EXPECT_TRUE(b.logs.has(Level::warn,
                         "tower told aliases with a time 86400 s ahead of this "
                         "computer's clock; ignored"));
  EXPECT_EQ(b.settings().aliases, want);
}

TEST(DeskChoices, ChoicesAreSavedWithTheFileKeptAndAFailedSaveIsLogged) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path,
           "# my desk\n[game] # for the evenings\nmode = false # off by day\nadaptive = true\n"
           "\n[aliases.seats]\ntower = \"Big\" # the one under the table\n");
  ChoiceBench b;
  b.engine->parts_for_tests().settings_path = path;
  b.settings().aliases = {0, {{name("tower"), "Big"}}};
  b.told(1, msg::Game{true, kWall - 10});
  b.told(1, msg::Aliases{kWall - 10, {{name("tower"), "Big"}, {name("desk"), "Main"}}});
  b.advance(0);  // the first choices told after a quiet spell are written at the next step
  EXPECT_EQ(file_bytes(path),
            "# my desk\n[game] # for the evenings\nmode = true\nadaptive = true\n"
            "mode_at = 1799999999990\n\n[aliases.seats]\ntower = \"Big\" # the one under the "
            "table\ndesk = \"Main\"\n\n[aliases]\nat = 1799999999990\n");
  auto read = kr_store::settings::read(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().settings.game, b.settings().game);
  EXPECT_EQ(read.value().settings.aliases, b.settings().aliases);

  // Within the gap since that write, newer choices hold in memory and are passed on; the file
  // gets the newest once the gap has passed.
  b.link->sent.clear();
  b.told(1, msg::Game{false, kWall - 5});
  b.told(1, msg::Game{true, kWall - 4});
  b.told(1, msg::Aliases{kWall - 4, {{name("tower"), "Big"}}});
  EXPECT_EQ(b.settings().aliases.at, kWall - 4);
  EXPECT_EQ(b.sent_to<msg::Game>(2).size(), 2u);
  EXPECT_EQ(b.sent_to<msg::Aliases>(2).size(), 1u);
  b.advance(kToldSaveGapMs - 1);
  EXPECT_EQ(kr_store::settings::read(path).value().settings.aliases.at, kWall - 10);
  b.advance(1);
  read = kr_store::settings::read(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().settings.game, b.settings().game);
  EXPECT_EQ(read.value().settings.aliases, b.settings().aliases);

  // The file cannot be written: the choices hold in memory, and the failed write is logged.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  b.told(1, msg::Game{false, kWall});
  b.told(1, msg::Aliases{kWall, {}});
  b.advance(kToldSaveGapMs);
  EXPECT_FALSE(b.settings().game.mode);
  EXPECT_EQ(b.settings().aliases.at, kWall);
  EXPECT_TRUE(b.logs.has(Level::warn, "game mode could not be saved: "));
  EXPECT_TRUE(b.logs.has(Level::warn, "the aliases could not be saved: "));
}

// A computer that tells a choice over and over: a few lines a gap, then one that counts the
// rest.
TEST(DeskChoices, RepeatedLinesFromAPeerCollapse) {
  ChoiceBench b;
  const std::string on = "desk turned game mode on for the desk";
  const std::string off = "desk turned game mode off for the desk";
  // 99 changes (the first told is off, as it was already).
  for (std::uint64_t i = 1; i <= 100; ++i) b.told(1, msg::Game{i % 2 == 0, kWall + i});
  ASSERT_EQ(kToldLinesPerGap, 4u);
  EXPECT_EQ(b.logs.count(Level::info, on), 2);
  EXPECT_EQ(b.logs.count(Level::info, off), 2);
  b.advance(kToldSaveGapMs);
  EXPECT_EQ(b.logs.count(Level::info, on + " (and 95 more like it in 3 s)"), 1);
  // After the gap a line is written at once again.
  b.told(1, msg::Game{false, kWall + 101});
  EXPECT_EQ(b.logs.count(Level::info, off), 3);
  EXPECT_FALSE(b.settings().game.mode);
}

TEST(DeskChoices, AComputerThatComesUpIsToldBothAndRowsCarryAliasesInForce) {
  ChoiceBench b;
  b.settings().game = {true, kWall + 86'400'001, true};
  b.settings().aliases = {kWall - 3, {{name("far"), "Far Away"}, {name("desk"), "Tower"}}};
  b.up(1, "desk");
  EXPECT_EQ(b.sent_to<msg::Game>(1), (std::vector<msg::Game>{{true, 0}}));
  ASSERT_EQ(b.sent_to<msg::Aliases>(1).size(), 1u);
  EXPECT_EQ(b.sent_to<msg::Aliases>(1)[0].at, kWall - 3);

  msg::Desk told;
  told.seats.push_back(
      msg::DeskSeat{name("far"), seat(40), std::nullopt, std::nullopt, kr_core::Platform::Linux});
  b.told(1, told);
  auto rows = b.engine->seat_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].alias, "Far Away");
  std::vector<std::string> names;
  kr_store::settings::Aliases in_force;
  {
    std::shared_lock lock(b.roster->lock);
    names = b.engine->names_in_use(b.roster->roster.peers);
    in_force = b.engine->seat_columns(b.roster->roster.peers);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"base", "desk", "tower", "far"}));
  EXPECT_EQ(in_force.seats, (desk::AliasMap{{name("far"), "Far Away"}}));
}

}  // namespace
}  // namespace korvaned::engine::testing
