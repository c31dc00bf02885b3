// Settings saves: one at a time in the order asked, each write off the engine task, and what
// follows a save (the answer, the change in memory) only once the file holds it.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings_saves.hpp"
#include "kr_store/settings/changes.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_test/answers.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/temp_dir.hpp"
#include "route_view.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_rt::log::Level;
namespace settings = kr_store::settings;

// A disk that stalls: each write waits here until the test lets it go, then runs on a thread of
// its own, as the blocking pool's would.
struct HeldWriter {
  std::deque<std::function<void()>> held;
  SettingsSaves::Writer writer() {
    return [this](std::function<void()> write) { held.push_back(std::move(write)); };
  }
  // Lets the oldest held write run to its end.
  void release() {
    ASSERT_FALSE(held.empty());
    std::function<void()> write = std::move(held.front());
    held.pop_front();
    std::thread disk(std::move(write));
    disk.join();
  }
};

settings::Settings read_back(const std::filesystem::path& path) {
  auto read = settings::read(path);
  EXPECT_TRUE(read.ok());
  return read.ok() ? read.value().settings : settings::Settings{};
}

// SettingsSaves alone: the turns, writes and follow-ups in the order they happened.
struct SavesBench {
  kr_test::TempDir dir;
  std::optional<std::filesystem::path> path = dir.path() / "korvaned.toml";
  HeldWriter disk;
  std::vector<std::uint64_t> reports;
  SettingsSaves saves{disk.writer(), [this](std::uint64_t n) { reports.push_back(n); }, &path};
  std::vector<std::string> events;
  std::vector<std::optional<words::NotSaved>> outcomes;

  // A save named `name` whose write is `write`.
  void save(const std::string& name,
            std::function<SettingsSaved(const std::filesystem::path&)> write) {
    saves.save([this, name, write]() -> std::optional<SettingsSave> {
      events.push_back("turn " + name);
      return SettingsSave{"the " + name, write,
                          [this, name](std::optional<words::NotSaved> failed) {
                            events.push_back("saved " + name);
                            outcomes.push_back(std::move(failed));
                          }};
    });
  }
  // The last write ended: its report reaches the engine task.
  void deliver() {
    ASSERT_FALSE(reports.empty());
    const std::uint64_t n = reports.back();
    saves.written(n);
  }
};

TEST(SettingsSaves, OneAtATimeInOrderEachTurnAfterTheWriteBefore) {
  SavesBench b;
  b.save("clipboard", [](const auto& p) { return settings::set_clipboard_follow(p, false); });
  b.save("locate", [](const auto& p) { return settings::set_pointer_locate(p, false); });
  // The second save's turn waits for the first write, which the disk holds.
  EXPECT_EQ(b.events, (std::vector<std::string>{"turn clipboard"}));
  ASSERT_EQ(b.disk.held.size(), 1U);
  EXPECT_TRUE(b.saves.busy());

  b.disk.release();
  // Written, yet nothing follows until the report reaches the engine task.
  EXPECT_EQ(b.events, (std::vector<std::string>{"turn clipboard"}));
  EXPECT_FALSE(read_back(*b.path).clipboard.follow);
  b.deliver();
  EXPECT_EQ(b.events,
            (std::vector<std::string>{"turn clipboard", "saved clipboard", "turn locate"}));
  ASSERT_EQ(b.disk.held.size(), 1U);

  b.disk.release();
  b.deliver();
  EXPECT_EQ(b.events.back(), "saved locate");
  ASSERT_EQ(b.outcomes.size(), 2U);
  EXPECT_FALSE(b.outcomes[0]);
  EXPECT_FALSE(b.outcomes[1]);
  EXPECT_FALSE(b.saves.busy());
  // The second write kept the first one's change.
  const settings::Settings after = read_back(*b.path);
  EXPECT_FALSE(after.clipboard.follow);
  EXPECT_FALSE(after.pointer.locate);
  // A report of a write that is not under way changes nothing.
  b.saves.written(99);
  EXPECT_EQ(b.events.size(), 4U);
}

TEST(SettingsSaves, AFailedWriteFollowsWithItsSentenceAndTheNextTakesItsTurn) {
  LogLines logs;
  SavesBench b;
  std::filesystem::create_directory(*b.path);  // korvaned.toml cannot be written
  b.save("clipboard", [](const auto& p) { return settings::set_clipboard_follow(p, false); });
  b.save("locate", [](const auto& p) { return settings::set_pointer_locate(p, false); });
  b.disk.release();
  b.deliver();
  ASSERT_EQ(b.outcomes.size(), 1U);
  ASSERT_TRUE(b.outcomes[0]);
  EXPECT_EQ(b.outcomes[0]->sentence.rfind("the clipboard could not be saved: ", 0), 0U)
      << b.outcomes[0]->sentence;
  EXPECT_EQ(b.outcomes[0]->said.code, "settings_not_saved");
  EXPECT_TRUE(logs.has(Level::warn, "the clipboard could not be saved: "));
  EXPECT_EQ(b.events.back(), "turn locate");
  ASSERT_EQ(b.disk.held.size(), 1U);
}

TEST(SettingsSaves, TurnsWithNothingToSaveAndNoFileGoOnAtOnce) {
  SavesBench b;
  int answered = 0;
  b.saves.save([&]() -> std::optional<SettingsSave> {
    ++answered;
    return std::nullopt;
  });
  EXPECT_EQ(answered, 1);
  EXPECT_FALSE(b.saves.busy());
  // Without a file a change holds in memory only: it follows at once, with no write.
  b.path.reset();
  b.save("clipboard", [](const auto& p) { return settings::set_clipboard_follow(p, false); });
  EXPECT_EQ(b.events, (std::vector<std::string>{"turn clipboard", "saved clipboard"}));
  EXPECT_TRUE(b.disk.held.empty());
}

TEST(SettingsSaves, AStopWaitsForTheWriteUnderWayAndWritesTheRest) {
  SavesBench b;
  b.save("clipboard", [](const auto& p) { return settings::set_clipboard_follow(p, false); });
  b.save("locate", [](const auto& p) { return settings::set_pointer_locate(p, false); });
  ASSERT_EQ(b.disk.held.size(), 1U);
  std::function<void()> write = std::move(b.disk.held.front());
  b.disk.held.clear();
  // The disk comes back while the stop waits (or before: the stop waits either way).
  std::thread disk(std::move(write));
  b.saves.finish_all();
  disk.join();
  EXPECT_EQ(b.events, (std::vector<std::string>{"turn clipboard", "saved clipboard", "turn locate",
                                                "saved locate"}));
  // The rest was written at once, on the stopping task.
  EXPECT_TRUE(b.disk.held.empty());
  EXPECT_FALSE(b.saves.busy());
  const settings::Settings after = read_back(*b.path);
  EXPECT_FALSE(after.clipboard.follow);
  EXPECT_FALSE(after.pointer.locate);
}

// The folder of a bench's settings file, made before the engine that saves there.
struct SettingsFolder {
  kr_test::TempDir dir;
  std::filesystem::path path = dir.path() / "korvaned.toml";
};

// A whole engine whose settings writes wait on a stalled disk.
struct StalledDiskBench : SettingsFolder, GateBench {
  std::shared_ptr<HeldWriter> disk;
  explicit StalledDiskBench(std::shared_ptr<HeldWriter> held = std::make_shared<HeldWriter>())
      : GateBench({},
                  [this, held](EngineParts& parts, kr_store::Grants&) {
                    parts.settings_path = path;
                    parts.settings_writer = held->writer();
                  }),
        disk(std::move(held)) {}
  bool paused_here() const { return !settings().keys.paused.empty(); }
  void key(std::uint16_t id) {
    kr_input::KeyEvent k;
    k.down = true;
    k.usage_page = 7;
    k.usage_id = id;
    k.generation = pointer_route(*engine)->generation;
    k.time = clock->now_ms();
    engine->on_capture(k);
  }
};

TEST(EngineSettingsSaves, KeysAndOtherRequestsGoOnWhileASaveIsHeld) {
  StalledDiskBench b;
  b.route_by_chord();
  ASSERT_TRUE(pointer_route(*b.engine).has_value());

  auto paused = b.ask(kr_api::Request{kr_api::Request::SeatPause{"desk", true}});
  auto resumed = b.ask(kr_api::Request{kr_api::Request::SeatPause{"desk", false}});
  ASSERT_EQ(b.disk->held.size(), 1U);  // the second change waits for the first
  EXPECT_EQ(answer_of(paused), "no answer");
  EXPECT_FALSE(b.paused_here());

  // Meanwhile keys are forwarded, and a request with nothing to save is answered.
  b.key(4);
  EXPECT_EQ(b.link->keys.size(), 1U);
  auto peers = b.ask(kr_api::Request{kr_api::Request::Peers{}});
  auto got = peers.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(std::holds_alternative<kr_api::Response::Peers>(got.value().value));

  b.disk->release();
  b.deliver();
  EXPECT_EQ(answer_of(paused),
            "done: desk is paused: the next-computer key and the screens' edges pass it by");
  EXPECT_TRUE(b.paused_here());
  EXPECT_EQ(read_back(b.path).keys.paused.size(), 1U);
  EXPECT_EQ(answer_of(resumed), "no answer");
  ASSERT_EQ(b.disk->held.size(), 1U);

  b.disk->release();
  b.deliver();
  EXPECT_EQ(answer_of(resumed), "done: desk takes part again");
  EXPECT_FALSE(b.paused_here());
  EXPECT_TRUE(read_back(b.path).keys.paused.empty());
}

TEST(EngineSettingsSaves, AFailedSaveChangesNothingAndAnswersWhy) {
  StalledDiskBench b;
  std::filesystem::create_directory(b.path);
  auto answer = b.ask(kr_api::Request{kr_api::Request::Locate{false}});
  EXPECT_EQ(answer_of(answer), "no answer");
  b.disk->release();
  b.deliver();
  const std::string text = answer_of(answer);
  EXPECT_EQ(text.rfind("failed: the ring around the pointer could not be saved: ", 0), 0U) << text;
  EXPECT_NE(text.find("[settings_not_saved]"), std::string::npos) << text;
  EXPECT_TRUE(b.settings().pointer.locate);
}

}  // namespace
}  // namespace korvaned::engine::testing
