// The desk-wide choices inside the whole engine: a computer that comes up is told them by the
// link code, what other computers tell and the requests reach them, what others told is written
// at the engine's step and at stop, and the unpaired table carries the aliases in force.

#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include <shared_mutex>

#include "engine/desk/desk_part.hpp"
#include "engine/desk/told_saves.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/temp_folder.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_store::testing::put_file;
using kr_store::testing::TempFolder;
using kr_test::name;

constexpr std::uint64_t kWall = 1'800'000'000'000;

// An engine called base with two paired computers, desk (seat 1) and tower (seat 2), both
// connected and taking both choices, on a wall clock the test sets.
// `settings` and `path`: the settings it starts with and the file they are saved in.
struct ChoiceBench : EngineBench {
  std::shared_ptr<kr_rt::ManualWallClock> wall;
  explicit ChoiceBench(
      kr_store::settings::Settings settings = {},
      std::optional<std::filesystem::path> path = std::nullopt,
      std::shared_ptr<kr_rt::ManualWallClock> w = std::make_shared<kr_rt::ManualWallClock>(kWall))
      : EngineBench({},
                    [w, &settings, &path](EngineParts& parts, kr_store::Grants&) {
                      parts.wall = w;
                      parts.own_name = "base";
                      parts.settings = std::move(settings);
                      parts.settings_path = std::move(path);
                    }),
        wall(std::move(w)) {
    roster->roster.peers.push_back(
        kr_store::PeerRecord{seat(2), name("tower"), kr_core::Platform::Linux, kr_store::Grants{},
                             std::nullopt, std::nullopt, 0});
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
};

TEST(DeskChoicesOnTheEngine, AComputerThatComesUpIsToldBothAndRowsCarryAliasesInForce) {
  kr_store::settings::Settings settings;
  settings.game = {true, kWall + 86'400'001, true};
  settings.aliases = {kWall - 3, {{name("far"), "Far Away"}, {name("desk"), "Tower"}}};
  ChoiceBench b(settings);
  b.up(1, "desk");
  EXPECT_EQ(b.sent_to<msg::Game>(1), (std::vector<msg::Game>{{true, 0}}));
  ASSERT_EQ(b.sent_to<msg::Aliases>(1).size(), 1u);
  EXPECT_EQ(b.sent_to<msg::Aliases>(1)[0].at, kWall - 3);

  msg::Desk told;
  told.seats.push_back(
      msg::DeskSeat{name("far"), seat(40), std::nullopt, std::nullopt, kr_core::Platform::Linux});
  b.told(1, told);
  auto status = b.ask(kr_api::Request::Status{}).try_recv();
  ASSERT_TRUE(status.ok());
  const auto& rows = std::get<kr_api::Status>(status.value().value).unpaired;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "far");
  EXPECT_EQ(rows[0].alias, "Far Away");
  std::vector<std::string> names;
  {
    std::shared_lock lock(b.roster->lock);
    names = b.engine->part<desk::DeskTable>().names_in_use(b.roster->roster.peers);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"base", "desk", "tower", "far"}));

  // An alias told by another computer for a name of that table is dropped.
  b.told(2, msg::Aliases{kWall - 1, {{name("tower"), "FAR"}}});
  EXPECT_TRUE(b.settings().aliases.seats.empty());
  EXPECT_EQ(b.settings().aliases.at, kWall - 1);
}

TEST(DeskChoicesOnTheEngine, ToldChoicesAndRequestsReachThemAndAreWrittenAtStepAndStop) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path, "[game]\nmode = false\n");
  ChoiceBench b({}, path);
  b.told(1, msg::Game{true, kWall - 10});
  EXPECT_TRUE(b.settings().game.mode);
  EXPECT_EQ(b.sent_to<msg::Game>(2), (std::vector<msg::Game>{{true, kWall - 10}}));
  // The engine waits for the write the part wants at once, and makes it at its step.
  const std::uint64_t now = b.clock->now_ms();
  EXPECT_EQ(b.engine->next_deadline(now), now);
  b.engine->step(now);
  EXPECT_TRUE(kr_store::settings::read(path).value().settings.game.mode);

  // Within the gap a newer choice waits; the stop writes it.
  b.told(1, msg::Game{false, kWall - 5});
  b.clock->advance(1);
  b.engine->step(b.clock->now_ms());
  EXPECT_TRUE(kr_store::settings::read(path).value().settings.game.mode);
  ASSERT_TRUE(b.daemon.first.try_send(power::Stop{"a test", std::nullopt}).ok());
  b.run();
  EXPECT_FALSE(kr_store::settings::read(path).value().settings.game.mode);

  // A request goes to the part too, which saves it first.
  ChoiceBench c({}, path);
  auto answer = c.ask(kr_api::Request::Alias{"desk", "Study"});
  EXPECT_EQ(answer_of(answer), "done: desk is called Study on every computer of the desk");
  EXPECT_EQ(kr_store::settings::read(path).value().settings.aliases.seats,
            (desk::AliasMap{{name("desk"), "Study"}}));
}

}  // namespace
}  // namespace korvaned::engine::testing
