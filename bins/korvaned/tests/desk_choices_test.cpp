// The desk-wide choices built alone with a recording context and a wall clock the test sets:
// game mode, the aliases and where the desk listens, as asked for here and as other computers
// tell them; which side's choice wins, who is told, and what korvaned.toml keeps.

#include <gtest/gtest.h>

#include "engine/desk/alias_clashes.hpp"
#include "engine/desk/desk_choices.hpp"
#include "engine/desk/desk_time.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/temp_folder.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

using desk::kToldLinesPerGap;
using desk::kToldSaveGapMs;
using kr_api::Request;
using kr_api::Response;
using kr_core::ListenChoice;
using kr_core::id::SeatName;
using kr_rt::log::Level;
using kr_store::testing::file_bytes;
using kr_store::testing::put_file;

// A listen choice's answer: the recording context saves at once, so it comes before the call ends.
Response listen_now(desk::DeskChoices& part, const ListenChoice& choice) {
  std::optional<Response> answer;
  part.set_listen(choice, [&](Response r) { answer = std::move(r); });
  EXPECT_TRUE(answer.has_value());
  return answer ? std::move(*answer) : Response::failed("no answer");
}
using kr_store::testing::TempFolder;
using kr_test::name;

constexpr std::uint64_t kWall = 1'800'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

const std::vector<std::string> kBothChoices = {"game.desk.v1", "desk.aliases.v1"};

// The desk choices of "base", on a wall clock the test sets; the computers a test pairs and
// connects are seats 1, 2, ...
struct DeskChoicesBench {
  RecordingContext ctx;
  std::shared_ptr<kr_rt::ManualWallClock> wall = std::make_shared<kr_rt::ManualWallClock>(kWall);
  LogLines logs;
  std::unique_ptr<desk::DeskChoices> part;

  DeskChoicesBench() {
    ctx.name = "base";
    part = std::make_unique<desk::DeskChoices>(ctx, ctx, ctx, ctx, ctx, wall);
    part->follow_sound(ctx);
  }
  void pair(std::uint8_t n, const char* called, bool sound = true) {
    kr_store::Grants grants;
    grants.sound = sound;
    ctx.pair(seat(n), called, grants);
  }
  // Seat `n` comes up naming `features`, and is told the desk's choices as the engine's link
  // code has the part do.
  void up(std::uint8_t n, const std::vector<std::string>& features) {
    ctx.connect(seat(n), features);
    part->peer_up(seat(n), ctx.seats.at(seat(n)));
  }
  kr_store::settings::Settings& settings() { return ctx.settings_view; }
  kr_store::settings::AudioSettings& audio() { return ctx.settings_view.audio; }
  void told(std::uint8_t n, const msg::ControlMessage& m) {
    EXPECT_TRUE(part->on_peer_message(seat(n), m));
  }
  template <class T>
  std::vector<T> sent_to(std::uint8_t n) const {
    std::vector<T> out;
    for (const auto& s : ctx.recording->sent) {
      if (s.to != seat(n)) continue;
      if (const T* m = s.message.as<T>()) out.push_back(*m);
    }
    return out;
  }
  template <class T>
  std::vector<std::pair<SeatId, T>> sent() const {
    std::vector<std::pair<SeatId, T>> out;
    for (const auto& s : ctx.recording->sent) {
      if (const T* m = s.message.as<T>()) out.emplace_back(s.to, *m);
    }
    return out;
  }
  void clear_sent() { ctx.recording->sent.clear(); }
  // Time passes, and the part takes its periodic step.
  void advance(std::uint64_t ms) {
    ctx.now_ms += ms;
    part->step(ctx.now_ms);
  }
  Response ask(Request request) {
    auto made = kr_rt::make_oneshot<Response>();
    kr_api::RequestItem item{std::move(request),
                             std::chrono::steady_clock::now() + std::chrono::seconds(30),
                             std::move(made.first)};
    EXPECT_TRUE(part->answer(item));
    auto got = made.second.try_recv();
    EXPECT_TRUE(got.ok());
    return got.ok() ? got.value() : Response{};
  }
  std::string answer(Request request) { return answer_text(ask(std::move(request))); }
};

// desk (seat 1) and tower (seat 2) are paired, both connected and taking both choices.
struct ToldChoicesBench : DeskChoicesBench {
  ToldChoicesBench() {
    pair(1, "desk");
    pair(2, "tower");
    up(1, kBothChoices);
    up(2, kBothChoices);
    clear_sent();
  }
};

// Four paired computers, all connected: desk (1) and tower (2) take the choice and may have the
// sound, lab (3) takes it but may not have the sound, and old (4) does not take it.
struct ToldListenBench : DeskChoicesBench {
  ToldListenBench() {
    pair(1, "desk");
    pair(2, "tower");
    pair(3, "lab", false);
    pair(4, "old");
    up(1, {"audio.listen.v1"});
    up(2, {"audio.listen.v1"});
    up(3, {"audio.listen.v1"});
    up(4, {});
    clear_sent();
  }
  std::vector<msg::Listen> listens_to(std::uint8_t n) const { return sent_to<msg::Listen>(n); }
};

// desk (seat 1) and tower (seat 2) are paired, both connected; desk takes both choices, tower
// neither. Settings are kept in a korvaned.toml of its own.
struct DeskArmsBench : DeskChoicesBench {
  TempFolder dir;
  std::filesystem::path path = dir / "korvaned.toml";
  DeskArmsBench() {
    pair(1, "desk");
    pair(2, "tower");
    put_file(path, "# base's own\n[seat]\nname = \"base\"\n");
    ctx.settings_file = path;
    ctx.settings_view = kr_store::settings::read(path).value().settings;
    up(1, kBothChoices);
    up(2, {});
    clear_sent();
  }
  kr_store::settings::Settings saved() const {
    return kr_store::settings::read(path).value().settings;
  }
};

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
    ToldChoicesBench b;
    b.settings().game.mode = c.mode;
    b.settings().game.mode_at = c.mode_at;
    b.told(1, c.told);
    EXPECT_EQ(b.settings().game.mode, c.mode_after) << c.what;
    EXPECT_EQ(b.settings().game.mode_at, c.at_after) << c.what;
    EXPECT_EQ(b.sent_to<msg::Game>(1), c.back) << c.what;
    EXPECT_EQ(b.sent_to<msg::Game>(2), c.passed) << c.what;
    // Only a change of the mode itself asks the rest of the engine to follow it.
    EXPECT_EQ(b.ctx.game_changes, c.mode_after != c.mode ? 1 : 0) << c.what;
  }
}

TEST(DeskChoices, GameLinesAndAnUnpairedSender) {
  ToldChoicesBench b;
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
  EXPECT_TRUE(b.ctx.recording->sent_of<msg::Game>().size() == 1u);  // tower was told, not 7
  EXPECT_TRUE(b.ctx.recording->sent_of<msg::Aliases>().empty());
}

TEST(DeskChoices, AliasesFromAPeer) {
  ToldChoicesBench b;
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
  b.clear_sent();
  b.told(2, msg::Aliases{kWall - 20, {}});
  ASSERT_EQ(b.sent_to<msg::Aliases>(2).size(), 1u);
  EXPECT_EQ(b.sent_to<msg::Aliases>(2)[0].at, kWall - 10);
  b.told(2, msg::Aliases{kWall + 86'400'001, {}});
  EXPECT_TRUE(b.logs.has(Level::warn,
                         "tower told aliases with a time 86400 s ahead of this "
                         "computer's clock; ignored"));
  EXPECT_EQ(b.settings().aliases, want);
}

TEST(DeskChoices, AnAliasOfAnUnpairedComputersNameIsDropped) {
  ToldChoicesBench b;
  // A computer the paired ones told of, not paired here, is a name in use on the desk too.
  b.ctx.unpaired_names = {"far"};
  b.told(1, msg::Aliases{kWall - 10, {{name("tower"), "Far"}, {name("desk"), "Main"}}});
  EXPECT_TRUE(b.logs.has(Level::warn,
                         "desk told aliases that pass one computer off as another; "
                         "dropped those of tower"));
  EXPECT_EQ(b.settings().aliases,
            (kr_store::settings::Aliases{kWall - 10, {{name("desk"), "Main"}}}));
}

TEST(DeskChoices, ChoicesAreSavedWithTheFileKeptAndAFailedSaveIsLogged) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path,
           "# my desk\n[game] # for the evenings\nmode = false # off by day\nadaptive = true\n"
           "\n[aliases.seats]\ntower = \"Big\" # the one under the table\n");
  ToldChoicesBench b;
  b.ctx.settings_file = path;
  b.settings().aliases = {0, {{name("tower"), "Big"}}};
  b.told(1, msg::Game{true, kWall - 10});
  b.told(1, msg::Aliases{kWall - 10, {{name("tower"), "Big"}, {name("desk"), "Main"}}});
  // The first choices told after a quiet spell are written at the next step, which the part
  // asks for now.
  EXPECT_EQ(b.part->deadline(), b.ctx.now_ms);
  b.advance(0);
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
  b.clear_sent();
  b.told(1, msg::Game{false, kWall - 5});
  b.told(1, msg::Game{true, kWall - 4});
  b.told(1, msg::Aliases{kWall - 4, {{name("tower"), "Big"}}});
  EXPECT_EQ(b.settings().aliases.at, kWall - 4);
  EXPECT_EQ(b.sent_to<msg::Game>(2).size(), 2u);
  EXPECT_EQ(b.sent_to<msg::Aliases>(2).size(), 1u);
  EXPECT_EQ(b.part->deadline(), b.ctx.now_ms + kToldSaveGapMs);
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

TEST(DeskChoices, AtStopWhatWaitsIsWrittenWithinTheGap) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path, "[game]\nmode = false\n");
  ToldChoicesBench b;
  b.ctx.settings_file = path;
  b.told(1, msg::Game{true, kWall - 10});
  b.advance(0);
  b.told(1, msg::Game{false, kWall - 5});
  b.advance(1);
  EXPECT_TRUE(kr_store::settings::read(path).value().settings.game.mode);
  // The stop does not wait out the gap.
  b.part->save_all(b.ctx.now_ms);
  EXPECT_FALSE(kr_store::settings::read(path).value().settings.game.mode);
  EXPECT_EQ(kr_store::settings::read(path).value().settings.game.mode_at, kWall - 5);
  EXPECT_EQ(b.part->deadline(), std::nullopt);
}

// A computer that tells a choice over and over: a few lines a gap, then one that counts the
// rest.
TEST(DeskChoices, RepeatedLinesFromAPeerCollapse) {
  ToldChoicesBench b;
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

TEST(DeskChoices, AComputerThatComesUpIsToldWhatItTakes) {
  ToldChoicesBench b;
  b.settings().game = {true, kWall + 86'400'001, true};
  b.settings().aliases = {kWall - 3, {{name("far"), "Far Away"}, {name("desk"), "Tower"}}};
  b.up(1, kBothChoices);
  EXPECT_EQ(b.sent_to<msg::Game>(1), (std::vector<msg::Game>{{true, 0}}));
  ASSERT_EQ(b.sent_to<msg::Aliases>(1).size(), 1u);
  EXPECT_EQ(b.sent_to<msg::Aliases>(1)[0].at, kWall - 3);
  // One that takes neither is told nothing.
  b.pair(3, "old");
  b.up(3, {});
  EXPECT_TRUE(b.sent_to<msg::Game>(3).empty());
  EXPECT_TRUE(b.sent_to<msg::Aliases>(3).empty());
}

TEST(DeskChoices, TakesOnlyItsOwnMessagesAndRequestsAndFillsTheLatency) {
  ToldChoicesBench b;
  EXPECT_FALSE(b.part->on_peer_message(seat(1), msg::Ready{3}));
  auto made = kr_rt::make_oneshot<Response>();
  kr_api::RequestItem other{Request{Request::Home{}},
                            std::chrono::steady_clock::now() + std::chrono::seconds(30),
                            std::move(made.first)};
  EXPECT_FALSE(b.part->answer(other));

  b.pair(3, "old");
  b.up(3, {"audio.listen.v1"});
  b.settings().game.mode = true;
  b.settings().game.adaptive = false;
  kr_api::Status out;
  b.part->fill_status(out);
  EXPECT_TRUE(out.latency.game);
  EXPECT_FALSE(out.latency.adaptive);
  EXPECT_EQ(out.latency.game_desk, (std::vector<std::string>{"desk", "tower"}));
  EXPECT_EQ(out.latency.game_older, (std::vector<std::string>{"old"}));
}

// --- where the desk listens -------------------------------------------------------------------

TEST(Listen, AChoiceFromAPeer) {
  const auto own = ListenChoice::own();
  const auto bt = ListenChoice::bluetooth();
  const auto tower = ListenChoice::seat(name("tower"));
  struct Case {
    const char* what;
    std::optional<ListenChoice> local;
    std::uint64_t local_at;
    msg::Listen told;
    std::optional<ListenChoice> after;
    std::uint64_t at_after;
    std::vector<msg::Listen> back;    // to the sender
    std::vector<msg::Listen> passed;  // to tower
  };
  const std::vector<Case> cases = {
      {"newer is taken and passed on",
       own,
       kWall - 50,
       {tower, kWall - 10},
       tower,
       kWall - 10,
       {},
       {{tower, kWall - 10}}},
      {"older is told the newer",
       tower,
       kWall,
       {own, kWall - 1},
       tower,
       kWall,
       {{tower, kWall}},
       {}},
      {"the same changes nothing", own, kWall, {own, kWall}, own, kWall, {}, {}},
      {"at the same time bluetooth goes before own",
       own,
       kWall,
       {bt, kWall},
       bt,
       kWall,
       {},
       {{bt, kWall}}},
      {"at the same time own is told bluetooth",
       bt,
       kWall,
       {own, kWall},
       bt,
       kWall,
       {{bt, kWall}},
       {}},
      {"at the same time a choice goes before none",
       std::nullopt,
       kWall,
       {own, kWall},
       own,
       kWall,
       {},
       {{own, kWall}}},
      {"a day ahead is taken",
       own,
       5,
       {bt, kWall + kDay},
       bt,
       kWall + kDay,
       {},
       {{bt, kWall + kDay}}},
      {"a day and a millisecond is refused", own, 5, {bt, kWall + kDay + 1}, own, 5, {}, {}},
      {"a local time over a day ahead counts as none",
       bt,
       kWall + kDay + 1,
       {own, 3},
       own,
       3,
       {},
       {{own, 3}}},
      {"nobody chose, newer",
       tower,
       5,
       {std::nullopt, 6},
       std::nullopt,
       6,
       {},
       {{std::nullopt, 6}}},
  };
  for (const auto& c : cases) {
    ToldListenBench b;
    b.audio().listen = c.local;
    b.audio().listen_at = c.local_at;
    b.told(1, c.told);
    EXPECT_EQ(b.audio().listen_choice(), c.after) << c.what;
    EXPECT_EQ(b.audio().listen_at, c.at_after) << c.what;
    EXPECT_EQ(b.listens_to(1), c.back) << c.what;
    EXPECT_EQ(b.listens_to(2), c.passed) << c.what;
    // lab may not have the sound and old does not take the choice: neither is ever told.
    EXPECT_TRUE(b.listens_to(3).empty()) << c.what;
    EXPECT_TRUE(b.listens_to(4).empty()) << c.what;
    // A choice taken tells the rest of the engine; one not taken does not.
    EXPECT_EQ(b.ctx.listen_changes, c.passed.empty() ? 0 : 1) << c.what;
  }
}

TEST(Listen, LinesAndASenderWithoutTheSound) {
  ToldListenBench b;
  b.told(3, msg::Listen{ListenChoice::own(), kWall});
  EXPECT_TRUE(b.logs.has(Level::info,
                         "lab said where the desk listens, and is not granted this "
                         "computer's sound; ignored"));
  EXPECT_EQ(b.audio().listen_choice(), std::nullopt);
  b.told(1, msg::Listen{ListenChoice::own(), kWall + kDay + 1000});
  EXPECT_TRUE(b.logs.has(Level::warn,
                         "desk said where the desk listens with a time 86401 s "
                         "ahead of this computer's clock; ignored"));
  const std::vector<std::pair<std::optional<ListenChoice>, const char*>> lines = {
      {ListenChoice::own(), "desk says the desk listens on each computer's own"},
      {ListenChoice::bluetooth(),
       "desk says the desk listens through the Bluetooth headset that moves"},
      {ListenChoice::seat(name("tower")), "desk says the desk listens on tower"},
      {std::nullopt, "desk says the desk listens where nobody chose"},
  };
  std::uint64_t at = kWall;
  for (const auto& [choice, line] : lines) {
    b.told(1, msg::Listen{choice, ++at});
    EXPECT_TRUE(b.logs.has(Level::info, line)) << line;
  }
}

TEST(Listen, AComputerThatComesUpIsToldWhenItMayHaveTheSound) {
  ToldListenBench b;
  b.audio().listen = ListenChoice::bluetooth();
  b.audio().listen_at = kWall + kDay + 1;  // too far ahead: told without its time
  b.up(1, {"audio.listen.v1"});
  b.up(3, {"audio.listen.v1"});
  b.up(4, {});
  EXPECT_EQ(b.listens_to(1), (std::vector<msg::Listen>{{ListenChoice::bluetooth(), 0}}));
  EXPECT_TRUE(b.listens_to(3).empty());
  EXPECT_TRUE(b.listens_to(4).empty());
}

TEST(Listen, SavedWithTheFileKeptAndAFailedSaveLogged) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path,
           "# my desk\n[audio] # sound\nfollow = false # each on its own\nseat = \"desk\"\n"
           "mic = true # the headset's\n");
  ToldListenBench b;
  b.ctx.settings_file = path;
  b.audio().follow = false;
  b.audio().seat = name("desk");
  b.audio().mic = true;
  b.told(1, msg::Listen{ListenChoice::seat(name("tower")), kWall - 10});
  b.advance(0);  // the first choice told after a quiet spell is written at the next step
  EXPECT_EQ(file_bytes(path),
            "# my desk\n[audio] # sound\nfollow = false # each on its own\nseat = \"desk\"\n"
            "mic = true # the headset's\nlisten = \"tower\"\nlisten_at = 1799999999990\n");
  // Nobody chose: follow the keyboard, and the computer named before is forgotten.
  b.told(1, msg::Listen{std::nullopt, kWall});
  b.advance(kToldSaveGapMs);
  EXPECT_EQ(file_bytes(path),
            "# my desk\n[audio] # sound\nfollow = true\nmic = true # the headset's\n"
            "listen_at = 1800000000000\n");
  auto read = kr_store::settings::read(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().settings.audio, b.audio());
  EXPECT_TRUE(b.audio().follow);
  EXPECT_FALSE(b.audio().seat);

  // The file cannot be written: the choice holds in memory, and the failed write is logged.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  b.told(1, msg::Listen{ListenChoice::own(), kWall + 5});
  b.advance(kToldSaveGapMs);
  EXPECT_EQ(b.audio().listen_choice(), ListenChoice::own());
  EXPECT_EQ(b.audio().listen_at, kWall + 5);
  EXPECT_TRUE(b.logs.has(Level::warn, "where the desk listens could not be saved: "));
  const int changes = b.ctx.listen_changes;
  auto answer = listen_now(*b.part, ListenChoice::bluetooth());
  const auto* failed = std::get_if<kr_api::Response::Failed>(&answer.value);
  ASSERT_NE(failed, nullptr);
  ASSERT_TRUE(failed->said);
  EXPECT_EQ(failed->said->code, "settings_not_saved");
  // Nothing changed, and nobody was told.
  EXPECT_EQ(b.audio().listen_choice(), ListenChoice::own());
  EXPECT_EQ(b.ctx.listen_changes, changes);
}

TEST(Listen, EveryChangeIsNewerThanTheLast) {
  struct Case {
    std::uint64_t now, stored, want;
  };
  const std::vector<Case> cases = {
      {kWall, 0, kWall},
      {kWall, kWall, kWall + 1},
      {kWall, kWall + kDay, kWall + kDay + 1},
      {kWall, kWall + kDay + 1, kWall},
      {0, 0, 1},
      {0, kDay + 1, 1},
      {UINT64_MAX - 1, UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::listen_time(c.now, c.stored), c.want) << c.now << " " << c.stored;
  }
  // Two changes within one millisecond carry two times, the second greater; both are told.
  ToldListenBench b;
  ASSERT_TRUE(std::holds_alternative<kr_api::Response::Done>(
      listen_now(*b.part, ListenChoice::own()).value));
  ASSERT_TRUE(std::holds_alternative<kr_api::Response::Done>(
      listen_now(*b.part, ListenChoice::bluetooth()).value));
  EXPECT_EQ(b.audio().listen_at, kWall + 1);
  EXPECT_EQ(b.listens_to(1), (std::vector<msg::Listen>{{ListenChoice::own(), kWall},
                                                       {ListenChoice::bluetooth(), kWall + 1}}));
  EXPECT_TRUE(b.listens_to(3).empty());
}

TEST(Listen, TheRequestAnswersWithWhereTheDeskListensAndNamesOnlyKnownComputers) {
  using L = Request::Listen;
  struct Case {
    L request;
    std::string answer;
    std::optional<ListenChoice> after;
  };
  const std::string said = "done: the desk listens as chosen";
  const std::vector<Case> cases = {
      {L{std::nullopt, false}, said, ListenChoice::own()},
      {L{"tower", true}, said, ListenChoice::bluetooth()},
      {L{"mini", false},
       "failed: no paired computer is called mini: run `korvane peers` for the names "
       "[peer_unknown]",
       ListenChoice::bluetooth()},
      {L{"", false}, "", ListenChoice::bluetooth()},  // not a seat name: the parse's sentence
      {L{"base", false}, said, ListenChoice::seat(name("base"))},
      {L{"tower", false}, said, ListenChoice::seat(name("tower"))},
  };
  ToldListenBench b;
  b.ctx.listen_words = "the desk listens as chosen";
  for (const auto& c : cases) {
    const std::string got = b.answer(Request{c.request});
    if (c.answer.empty()) {
      EXPECT_EQ(got.rfind("failed: ", 0), 0u) << got;
      EXPECT_NE(got.find("[peer_unknown]"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.answer);
    }
    EXPECT_EQ(b.audio().listen_choice(), c.after) << got;
  }
  EXPECT_TRUE(b.logs.has(Level::info, "the desk listens as chosen"));
}

// --- the game and alias requests -----------------------------------------------------------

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
  DeskArmsBench b;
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
  b.settings().game.adaptive = false;
  b.wall->set(kWall + 10);
  EXPECT_EQ(b.answer(Request::Game{false}), off_fixed);
  // Two of the four changed the mode.
  EXPECT_EQ(b.ctx.game_changes, 2);

  const auto told = b.sent<msg::Game>();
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
  b.settings().game.mode_at = kWall + 2 * kDay;
  EXPECT_EQ(b.answer(Request::Game{true}), on);
  EXPECT_EQ(b.saved().game.mode_at, kWall + 10);
}

TEST(DeskChoiceArms, AFailedSaveChangesNothingAndTellsNoOne) {
  DeskArmsBench b;
  put_file(b.dir / "plain", "x");
  b.ctx.settings_file = b.dir / "plain" / "korvaned.toml";
  const std::string game = b.answer(Request::Game{true});
  EXPECT_TRUE(game.starts_with("failed: game mode could not be saved: ")) << game;
  EXPECT_TRUE(game.ends_with("[settings_not_saved]")) << game;
  const std::string alias = b.answer(Request::Alias{"desk", "Study"});
  EXPECT_TRUE(alias.starts_with("failed: the aliases could not be saved: ")) << alias;
  EXPECT_FALSE(b.settings().game.mode);
  EXPECT_EQ(b.settings().game.mode_at, 0u);
  EXPECT_TRUE(b.settings().aliases.seats.empty());
  EXPECT_EQ(b.settings().aliases.at, 0u);
  EXPECT_TRUE(b.ctx.recording->sent.empty());
  EXPECT_EQ(b.ctx.game_changes, 0);
}

TEST(DeskChoiceArms, AliasChecksInOrder) {
  DeskArmsBench b;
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
    EXPECT_EQ(b.saved().aliases, b.settings().aliases);
  }
  // Each change was stamped one later than the one before, all in this millisecond, and told to
  // desk alone with the whole map.
  const auto told = b.sent<msg::Aliases>();
  ASSERT_EQ(told.size(), 7u);
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].first, seat(1));
    EXPECT_EQ(told[i].second.at, kWall + i);
  }
  EXPECT_EQ(told.back().second.seats, b.settings().aliases.seats);
}

TEST(DeskChoiceArms, AnAliasCannotBeANameOfTheUnpairedTable) {
  DeskArmsBench b;
  b.ctx.unpaired_names = {"far"};
  EXPECT_EQ(b.answer(Request::Alias{"desk", "FAR"}),
            "failed: desk cannot be called FAR: that is the name of another computer, far; an "
            "alias cannot pass one computer off as another [alias_taken_name]");
  EXPECT_TRUE(b.saved().aliases.seats.empty());
}

TEST(DeskChoiceArms, ThirtyTwoAliasesAtMost) {
  DeskArmsBench b;
  // Aliases of 31 computers not paired here, and tower's: 32 in all.
  auto& stored = b.settings().aliases;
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
