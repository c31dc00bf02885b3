// The game and alias requests on one engine: the stamps they give, the checks an alias passes,
// what is saved in korvaned.toml and what the connected computers are told.

#include <gtest/gtest.h>

#include "kr_test/temp_folder.hpp"
#include "engine/desk/desk_time.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/ids.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;
using kr_core::id::SeatName;
using kr_store::testing::put_file;
using kr_store::testing::TempFolder;

constexpr std::uint64_t kWall = 1'800'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

using kr_test::name;

// This computer is "base"; desk (seat 1) and tower (seat 2) are paired, both connected; desk
// takes both choices, tower neither. Settings are kept in a korvaned.toml of its own.
struct Bench : EngineBench {
  std::shared_ptr<kr_rt::ManualWallClock> wall = std::make_shared<kr_rt::ManualWallClock>(kWall);
  TempFolder dir;
  std::filesystem::path path = dir / "korvaned.toml";
  Bench() {
    roster->roster.peers.push_back(
        kr_store::PeerRecord{seat(2), name("tower"), kr_core::Platform::Linux,
                             kr_store::Grants{}, std::nullopt, std::nullopt, 0});
    put_file(path, "# base's own\n[seat]\nname = \"base\"\n");
    auto& parts = engine->parts_for_tests();
    parts.wall = wall;
    parts.own_name = "base";
    parts.settings_path = path;
    parts.settings = kr_store::settings::read(path).value().settings;
    up(1, "desk", {"game.desk.v1", "desk.aliases.v1"});
    up(2, "tower", {});
    link->sent.clear();
  }
  void up(std::uint8_t n, const char* name, std::vector<std::string> features) {
    kr_core::msg::Hello hello;
    hello.seat_name = name;
    hello.platform = kr_core::Platform::Linux;
    hello.features = std::move(features);
    link_event(kr_link::event::Up{
        hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), seat(n)});
  }
  std::string answer(Request r) {
    auto got = ask(std::move(r)).try_recv();
    EXPECT_TRUE(got.ok());
    return got.ok() ? answer_text(got.value()) : "none";
  }
  kr_store::settings::Settings saved() const {
    return kr_store::settings::read(path).value().settings;
  }
  kr_store::settings::Settings& memory() { return engine->parts_for_tests().settings; }
  template <class T>
  std::vector<std::pair<SeatId, T>> sent() const {
    std::vector<std::pair<SeatId, T>> out;
    for (const auto& s : link->sent) {
      if (const T* m = s.message.as<T>()) out.emplace_back(s.to, *m);
    }
    return out;
  }
};

TEST(DeskChoiceArms, ChangeStamps) {
  struct Case {
    std::uint64_t stored, wall, stamp;
  };
  const Case cases[] = {
      {0, kWall, kWall},
      {kWall, kWall, kWall + 1},                      // twice in one millisecond
      {kWall + 3'600'000, kWall, kWall + 3'600'001},  // an hour ahead is followed
      {kWall + kDay, kWall, kWall + kDay + 1},        // a day ahead still is
      {kWall + kDay + 1, kWall, kWall},               // more than a day ahead is not
      {kWall + 2 * kDay, kWall, kWall},               // two days ahead is not
      {kWall - 5, kWall, kWall},                      // an older one gives way to the clock
      {UINT64_MAX, UINT64_MAX - 5, UINT64_MAX},       // the largest stays the largest
      {5, 0, 6},                                      // a clock before 1970 reads 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desk::change_stamp(c.stored, c.wall), c.stamp) << c.stored << " at " << c.wall;
  }
}

TEST(DeskChoiceArms, GameIsSavedStampedToldAndAnswered) {
  Bench b;
  const std::string on =
      "done: game mode is on: the pointer goes to the other computer up to 1000 times a second, "
      "and its sound plays from a buffer of 20 ms, which grows back to 40 while the network's "
      "timing is uneven";
  const std::string off_adaptive =
      "done: game mode is off: the pointer goes up to 1000 times a second while the link is "
      "steady and neither computer is on battery, 250 otherwise, and sound plays from a buffer "
      "of 40 ms that comes down to 20 while the link stays steady and grows up to 80 while it is "
      "uneven";
  const std::string off_fixed =
      "done: game mode is off: the pointer goes up to 250 times a second, and sound plays from a "
      "buffer of 40 ms, which grows up to 80 while the network's timing is uneven";

  EXPECT_EQ(b.answer(Request::Game{true}), on);
  // The same mode again in the same millisecond: saved, stamped one later and told again.
  EXPECT_EQ(b.answer(Request::Game{true}), on);
  EXPECT_EQ(b.answer(Request::Game{false}), off_adaptive);
  b.memory().game.adaptive = false;
  b.wall->set(kWall + 10);
  EXPECT_EQ(b.answer(Request::Game{false}), off_fixed);

  const auto told = b.sent<kr_core::msg::Game>();
  ASSERT_EQ(told.size(), 4u);  // desk only: tower does not take game mode
  const std::pair<bool, std::uint64_t> want[] = {
      {true, kWall}, {true, kWall + 1}, {false, kWall + 2}, {false, kWall + 10}};
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].first, seat(1));
    EXPECT_EQ(told[i].second.on, want[i].first);
    EXPECT_EQ(told[i].second.at, want[i].second);
  }
  EXPECT_FALSE(b.saved().game.mode);
  EXPECT_EQ(b.saved().game.mode_at, kWall + 10);

  // A stored time two days ahead does not count: the next stamp is the clock's.
  b.memory().game.mode_at = kWall + 2 * kDay;
  EXPECT_EQ(b.answer(Request::Game{true}), on);
  EXPECT_EQ(b.saved().game.mode_at, kWall + 10);
}

TEST(DeskChoiceArms, AFailedSaveChangesNothingAndTellsNoOne) {
  Bench b;
  put_file(b.dir / "plain", "x");
  b.engine->parts_for_tests().settings_path = b.dir / "plain" / "korvaned.toml";
  const std::string game = b.answer(Request::Game{true});
  EXPECT_TRUE(game.starts_with("failed: game mode could not be saved: ")) << game;
  EXPECT_TRUE(game.ends_with("[settings_not_saved]")) << game;
  const std::string alias = b.answer(Request::Alias{"desk", "Study"});
  EXPECT_TRUE(alias.starts_with("failed: the aliases could not be saved: ")) << alias;
  EXPECT_FALSE(b.memory().game.mode);
  EXPECT_EQ(b.memory().game.mode_at, 0u);
  EXPECT_TRUE(b.memory().aliases.seats.empty());
  EXPECT_EQ(b.memory().aliases.at, 0u);
  EXPECT_TRUE(b.link->sent.empty());
}

TEST(DeskChoiceArms, AliasChecksInOrder) {
  Bench b;
  const std::string word64(64, 'w');
  // "é" is two bytes: 31 of them and two letters make 64 bytes, one more letter 65.
  std::string accented;
  for (int i = 0; i < 31; ++i) accented += "\xc3\xa9";
  struct Case {
    Request::Alias request;
    std::string answer;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {{"Desk", "x"},
       "failed: Desk cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', "
       "starting with a letter or digit [peer_unknown]",
       {}},
      {{"mini", "x"},
       "failed: no paired computer is called mini: run `korvane peers` for the names "
       "[peer_unknown]",
       {}},
      {{"desk", "  Study \t"},
       "done: desk is called Study on every computer of the desk",
       {{"desk", "Study"}}},
      {{"desk", "Study"}, "done: desk is called that already", {{"desk", "Study"}}},
      {{"desk", word64},
       "done: desk is called " + word64 + " on every computer of the desk",
       {{"desk", word64}}},
      {{"desk", word64 + "w"},
       "failed: an alias is at most 64 bytes [alias_too_long]",
       {{"desk", word64}}},
      {{"tower", accented + "ab"},
       "done: tower is called " + accented + "ab on every computer of the desk",
       {{"desk", word64}, {"tower", accented + "ab"}}},
      {{"tower", accented + "abc"},
       "failed: an alias is at most 64 bytes [alias_too_long]",
       {{"desk", word64}, {"tower", accented + "ab"}}},
      {{"desk", "Big\tDesk"},
       "failed: an alias cannot hold a line break, a tab or another control character "
       "[alias_control]",
       {{"desk", word64}, {"tower", accented + "ab"}}},
      {{"desk",
        "Big\xe2\x80\x8b"
        "Desk"},
       "failed: an alias cannot hold characters that show as nothing [alias_invisible]",
       {{"desk", word64}, {"tower", accented + "ab"}}},
      {{"desk", " TOWER "},
       "failed: desk cannot be called TOWER: that is the name of another computer, tower; an "
       "alias cannot pass one computer off as another [alias_taken_name]",
       {{"desk", word64}, {"tower", accented + "ab"}}},
      {{"desk", "Base"},
       "failed: desk cannot be called Base: that is the name of another computer, base; an "
       "alias cannot pass one computer off as another [alias_taken_name]",
       {{"desk", word64}, {"tower", accented + "ab"}}},
      {{"desk", accented + "AB"},
       "failed: desk cannot be called " + accented +
           "AB: that is already what tower is called; an alias cannot pass one computer off as "
           "another [alias_taken_alias]",
       {{"desk", word64}, {"tower", accented + "ab"}}},
      // The seat's own name in other letters is no clash with itself.
      {{"desk", "DESK"},
       "done: desk is called DESK on every computer of the desk",
       {{"desk", "DESK"}, {"tower", accented + "ab"}}},
      // Its own name exactly, or only spaces, takes the alias away.
      {{"desk", "desk"},
       "done: desk is called by its own name again",
       {{"tower", accented + "ab"}}},
      {{"tower", "   "}, "done: tower is called by its own name again", {}},
      {{"tower", std::nullopt}, "done: tower is called that already", {}},
      {{"base", "Home PC"},
       "done: base is called Home PC on every computer of the desk",
       {{"base", "Home PC"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.seat + " = " + c.request.alias.value_or("(none)"));
    EXPECT_EQ(b.answer(c.request), c.answer);
    std::map<std::string, std::string> saved;
    for (const auto& [seat, alias] : b.saved().aliases.seats) saved[seat.str()] = alias;
    EXPECT_EQ(saved, c.after);
    EXPECT_EQ(b.saved().aliases, b.memory().aliases);
  }
  // Each change was stamped one later than the one before, all in this millisecond, and told to
  // desk alone with the whole map.
  const auto told = b.sent<kr_core::msg::Aliases>();
  ASSERT_EQ(told.size(), 7u);
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].first, seat(1));
    EXPECT_EQ(told[i].second.at, kWall + i);
  }
  EXPECT_EQ(told.back().second.seats, b.memory().aliases.seats);
}

TEST(DeskChoiceArms, ThirtyTwoAliasesAtMost) {
  Bench b;
  // Aliases of 31 computers not paired here, and tower's: 32 in all.
  auto& stored = b.memory().aliases;
  for (int i = 0; i < 31; ++i) {
    stored.seats[name("far-" + std::to_string(i))] = "Far " + std::to_string(i);
  }
  stored.at = kWall - 1000;
  EXPECT_EQ(b.answer(Request::Alias{"tower", "Tall"}),
            "done: tower is called Tall on every computer of the desk");
  EXPECT_EQ(b.answer(Request::Alias{"tower", "Taller"}),
            "done: tower is called Taller on every computer of the desk");
  EXPECT_EQ(b.answer(Request::Alias{"desk", "Study"}),
            "failed: a desk keeps at most 32 aliases [alias_too_many]");
  EXPECT_EQ(b.saved().aliases.seats.size(), 32u);
  EXPECT_EQ(b.saved().aliases.seats.count(name("desk")), 0u);
  EXPECT_EQ(b.saved().aliases.at, kWall + 1);
}

}  // namespace
}  // namespace korvaned::engine::testing
