// Where the desk listens: which side's choice wins, who is told, what korvaned.toml keeps, and
// the requests that change it or choose another computer's sound alone.

#include <gtest/gtest.h>

#include "kr_test/temp_folder.hpp"
#include "engine/requests/arms.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/ids.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_core::ListenChoice;
using kr_core::id::SeatName;
using kr_rt::log::Level;
using kr_store::testing::file_bytes;
using kr_store::testing::put_file;
using kr_store::testing::TempFolder;
using requests::Arms;

constexpr std::uint64_t kWall = 1'800'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

using kr_test::name;

// An engine called base with four paired computers, all connected: desk (1) and tower (2) take
// the choice and may have the sound, lab (3) takes it but may not have the sound, and old (4)
// does not take it. The wall clock is the test's.
struct ListenBench : EngineBench {
  std::shared_ptr<kr_rt::ManualWallClock> wall = std::make_shared<kr_rt::ManualWallClock>(kWall);
  LogLines logs;
  ListenBench() {
    add_peer(2, "tower", true);
    add_peer(3, "lab", false);
    add_peer(4, "old", true);
    engine->parts_for_tests().wall = wall;
    engine->parts_for_tests().own_name = "base";
    up(1, "desk", true);
    up(2, "tower", true);
    up(3, "lab", true);
    up(4, "old", false);
    link->sent.clear();
  }
  void add_peer(std::uint8_t n, const char* name, bool sound) {
    kr_store::Grants grants;
    grants.sound = sound;
    roster->roster.peers.push_back(kr_store::PeerRecord{seat(n), kr_test::name(name),
                                                        kr_core::Platform::Linux, grants,
                                                        std::nullopt, std::nullopt, 0});
  }
  void up(std::uint8_t n, const char* name, bool takes, std::vector<std::string> more = {}) {
    msg::Hello hello;
    hello.seat_name = name;
    hello.platform = kr_core::Platform::Linux;
    if (takes) hello.features.push_back("audio.listen.v1");
    for (auto& f : more) hello.features.push_back(f);
    link_event(kr_link::event::Up{
        hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), seat(n)});
  }
  kr_store::settings::AudioSettings& audio() { return engine->parts_for_tests().settings.audio; }
  std::vector<msg::Listen> sent_to(std::uint8_t n) const {
    std::vector<msg::Listen> out;
    for (const auto& s : link->sent) {
      if (s.to != seat(n)) continue;
      if (const auto* m = s.message.as<msg::Listen>()) out.push_back(*m);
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
    ListenBench b;
    b.audio().listen = c.local;
    b.audio().listen_at = c.local_at;
    b.told(1, c.told);
    EXPECT_EQ(b.audio().listen_choice(), c.after) << c.what;
    EXPECT_EQ(b.audio().listen_at, c.at_after) << c.what;
    EXPECT_EQ(b.sent_to(1), c.back) << c.what;
    EXPECT_EQ(b.sent_to(2), c.passed) << c.what;
    // lab may not have the sound and old does not take the choice: neither is ever told.
    EXPECT_TRUE(b.sent_to(3).empty()) << c.what;
    EXPECT_TRUE(b.sent_to(4).empty()) << c.what;
  }
}

TEST(Listen, LinesAndASenderWithoutTheSound) {
  ListenBench b;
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
  ListenBench b;
  b.audio().listen = ListenChoice::bluetooth();
  b.audio().listen_at = kWall + kDay + 1;  // too far ahead: told without its time
  b.up(1, "desk", true);
  b.up(3, "lab", true);
  b.up(4, "old", false);
  EXPECT_EQ(b.sent_to(1), (std::vector<msg::Listen>{{ListenChoice::bluetooth(), 0}}));
  EXPECT_TRUE(b.sent_to(3).empty());
  EXPECT_TRUE(b.sent_to(4).empty());
}

TEST(Listen, SavedWithTheFileKeptAndAFailedSaveLogged) {
  TempFolder dir;
  const auto path = dir / "korvaned.toml";
  put_file(path,
           "# my desk\n[audio] # sound\nfollow = false # each on its own\nseat = \"desk\"\n"
           "mic = true # the headset's\n");
  ListenBench b;
  b.engine->parts_for_tests().settings_path = path;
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
  auto answer = Arms::set_listen(*b.engine, ListenChoice::own());
  const auto* failed = std::get_if<kr_api::Response::Failed>(&answer.value);
  ASSERT_NE(failed, nullptr);
  ASSERT_TRUE(failed->said);
  EXPECT_EQ(failed->said->code, "settings_not_saved");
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
    EXPECT_EQ(Arms::listen_time(c.now, c.stored), c.want) << c.now << " " << c.stored;
  }
  // Two changes within one millisecond carry two times, the second greater; both are told.
  ListenBench b;
  ASSERT_TRUE(std::holds_alternative<kr_api::Response::Done>(
      Arms::set_listen(*b.engine, ListenChoice::own()).value));
  ASSERT_TRUE(std::holds_alternative<kr_api::Response::Done>(
      Arms::set_listen(*b.engine, ListenChoice::bluetooth()).value));
  EXPECT_EQ(b.audio().listen_at, kWall + 1);
  EXPECT_EQ(b.sent_to(1), (std::vector<msg::Listen>{{ListenChoice::own(), kWall},
                                                    {ListenChoice::bluetooth(), kWall + 1}}));
  EXPECT_TRUE(b.sent_to(3).empty());
}

std::string answer_text(const kr_api::Response& r) {
  if (const auto* d = std::get_if<kr_api::Response::Done>(&r.value)) return "done: " + d->message;
  if (const auto* f = std::get_if<kr_api::Response::Failed>(&r.value)) {
    return "failed: " + f->message + (f->said ? " [" + f->said->code + "]" : "");
  }
  return "other";
}

TEST(Listen, TheRequests) {
  ListenBench b;
  b.up(1, "desk", true, {"audio.alone.v1"});
  using L = kr_api::Request::Listen;
  struct Case {
    std::variant<L, kr_api::Request::SoundOnly, kr_api::Request::SoundStop> request;
    std::string answer;
  };
  const std::string mic_stays = "and the headset's microphone stays ([audio] mic is off)";
  const std::vector<Case> cases = {
      {L{std::nullopt, false},
       "done: sound stays on each computer: the desk listens on each one's own speakers"},
      {L{"tower", true},
       "done: the Bluetooth headset moves to the computer in use, and no sound crosses"},
      {L{"mini", false},
       "failed: no paired computer is called mini: run `korvane peers` for the names "
       "[peer_unknown]"},
      {L{"", false}, ""},  // not a seat name: refused with the parse's sentence
      {L{"base", false},
       "done: the desk listens on base: the sound of the computer in use plays there, " +
           mic_stays},
      {kr_api::Request::SoundOnly{"tower"},
       "failed: tower's korvane cannot send its sound without the keyboard: install the same "
       "version there [sound_alone_older]"},
      {kr_api::Request::SoundStop{}, "done: no other computer's sound was playing in the headset"},
      {kr_api::Request::SoundOnly{"desk"},
       "done: desk's sound comes to the headset here; keyboard and mouse stay where they are"},
      {kr_api::Request::SoundOnly{"base"},
       "done: desk's sound no longer comes to the headset; this computer's own plays"},
      {L{"tower", false},
       "done: the desk listens on tower: the sound of the computer in use plays there, " +
           mic_stays},
      {kr_api::Request::SoundOnly{"desk"},
       "failed: the desk listens on tower, not on this computer: choose its sound there "
       "[sound_alone_elsewhere]"},
  };
  for (const auto& c : cases) {
    kr_api::Response r = std::visit(
        [&](const auto& req) -> kr_api::Response {
          using T = std::decay_t<decltype(req)>;
          if constexpr (std::is_same_v<T, L>) return Arms::listen(*b.engine, req);
          if constexpr (std::is_same_v<T, kr_api::Request::SoundOnly>) {
            return Arms::sound_only(*b.engine, req.from);
          }
          if constexpr (std::is_same_v<T, kr_api::Request::SoundStop>) {
            return Arms::sound_stop(*b.engine);
          }
        },
        c.request);
    if (c.answer.empty()) {
      EXPECT_EQ(answer_text(r).rfind("failed: ", 0), 0u) << answer_text(r);
      EXPECT_NE(answer_text(r).find("[peer_unknown]"), std::string::npos) << answer_text(r);
    } else {
      EXPECT_EQ(answer_text(r), c.answer);
    }
  }
  EXPECT_TRUE(b.logs.has(Level::info, "sound: desk's sound alone was stopped"));
  EXPECT_FALSE(b.engine->sound().route());

  // A paired computer that is not connected.
  b.link_event(kr_link::event::Down{seat(1), "gone", false});
  ASSERT_TRUE(std::holds_alternative<kr_api::Response::Done>(
      Arms::listen(*b.engine, L{std::nullopt, false}).value));
  EXPECT_EQ(answer_text(Arms::sound_only(*b.engine, "desk")),
            "failed: desk is not connected; is korvaned running there? [sound_alone_offline]");
}

// An idle watcher that says when this computer was last used and records what it was asked.
class RecordingIdle final : public IdleWatch {
 public:
  std::optional<std::uint64_t> last;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;  // (now, until)
  void keep_until(std::uint64_t now_ms, std::uint64_t until_ms) override {
    kept.emplace_back(now_ms, until_ms);
  }
  std::optional<std::uint64_t> last_input_ms() override { return last; }
};

TEST(LastUse, APeersQuestionKeepsTheWatcherSamplingAndIsAnsweredFromItsReading) {
  ListenBench b;
  auto idle = std::make_shared<RecordingIdle>();
  b.engine->parts_for_tests().idle = idle;
  const std::uint64_t now = b.engine->now_ms();
  // Nothing read yet: the answer does not know.
  b.told(1, msg::IdleAsk{});
  ASSERT_EQ(idle->kept.size(), 1u);
  EXPECT_EQ(idle->kept[0], std::make_pair(now, now + 2000));
  auto answers = b.link->sent_of<msg::Idle>();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].idle_ms, std::nullopt);
  // Used 300 ms before now, as the watcher read it.
  idle->last = now - 300;
  b.clock->advance(250);
  b.told(1, msg::IdleAsk{});
  answers = b.link->sent_of<msg::Idle>();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].idle_ms, 550u);
  // lab may not have the sound: its question does not keep the watcher sampling.
  b.told(3, msg::IdleAsk{});
  EXPECT_EQ(idle->kept.size(), 2u);
}

}  // namespace
}  // namespace korvaned::engine::testing
