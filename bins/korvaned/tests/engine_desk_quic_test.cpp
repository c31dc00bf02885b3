// The desk-wide choices across three computers on real links on loopback: each runs an engine
// with its own korvaned.toml and its own wall clock, and what they settle on lands in the files.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <thread>

#include "kr_test/engine_fixture.hpp"
#include "kr_test/ids.hpp"
#include "kr_test/loopback_computer.hpp"
#include "kr_test/temp_folder.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_rt::log::Level;
using kr_store::testing::file_bytes;
using kr_store::testing::put_file;
using kr_store::testing::TempFolder;

constexpr std::uint64_t kT = 1'800'000'000'000;

using kr_test::name;

// Waits until `done` holds, looking again every few milliseconds.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// One computer of the desk: its link, its engine on its own thread and its settings file.
struct DeskComputer {
  LoopbackComputer computer;
  std::filesystem::path settings_path;
  std::shared_ptr<kr_rt::ManualWallClock> wall;
  std::pair<kr_rt::Sender<power::DaemonEvent>, kr_rt::Receiver<power::DaemonEvent>> daemon =
      kr_rt::make_unbounded_queue<power::DaemonEvent>();
  std::unique_ptr<Engine> engine;
  asio::io_context io;
  std::thread runner;

  DeskComputer(std::string name, const TempFolder& dir, const std::string& toml,
               std::uint64_t wall_ms)
      : computer(name),
        settings_path(dir / (name + ".toml")),
        wall(std::make_shared<kr_rt::ManualWallClock>(wall_ms)) {
    put_file(settings_path, toml);
  }

  bool start_engine() {
    auto read = kr_store::settings::read(settings_path);
    if (!read.ok()) return false;
    auto workers = kr_rt::make_unbounded_queue<WorkerEvent>();
    EngineParts parts;
    // Real time: choices told by the others are written once the gap between writes passed.
    parts.clock = std::make_shared<kr_rt::SteadyClock>();
    parts.wall = wall;
    parts.own_id = computer.key;
    parts.own_name = computer.name;
    parts.link = computer.link;
    parts.injector = std::make_shared<sim::SimInjector>();
    parts.capture = std::make_shared<sim::SimCapture>(workers.first);
    parts.chords = std::make_shared<sim::SimChords>();
    parts.roster = computer.roster;
    parts.worker_tx = workers.first;
    parts.settings = std::move(read).value().settings;
    parts.settings_path = settings_path;
    engine = std::make_unique<Engine>(std::move(parts));
    auto captured = kr_rt::make_queue<CaptureMessage>(kr_input::kCaptureQueueCapacity);
    auto requests = kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
    asio::co_spawn(io,
                   engine->run(EngineInputs{std::move(captured.second), std::move(*computer.events),
                                            std::move(requests.second), std::move(daemon.second),
                                            std::move(workers.second)}),
                   asio::detached);
    runner = std::thread([this] { io.run(); });
    return true;
  }

  void stop() {
    if (!runner.joinable()) return;
    (void)daemon.first.try_send(power::Stop{"the test ends", std::nullopt});
    runner.join();
  }

  kr_store::settings::Settings saved() const {
    auto read = kr_store::settings::read(settings_path);
    return read.ok() ? read.value().settings : kr_store::settings::Settings{};
  }
};

// Three computers, each paired with the other two: desk listens, laptop dials desk, tower
// dials both.
struct Desk {
  asio::thread_pool pool{3};
  TempFolder dir;
  DeskComputer desk;
  DeskComputer laptop;
  DeskComputer tower;

  Desk(const std::array<std::string, 3>& tomls, const std::array<std::uint64_t, 3>& walls)
      : desk("desk", dir, tomls[0], walls[0]),
        laptop("laptop", dir, tomls[1], walls[1]),
        tower("tower", dir, tomls[2], walls[2]) {}

  ::testing::AssertionResult start() {
    auto& d = desk.computer;
    auto& l = laptop.computer;
    auto& t = tower.computer;
    d.pair_with(l, std::nullopt);
    d.pair_with(t, std::nullopt);
    if (!d.start(pool.get_executor())) return ::testing::AssertionFailure() << d.start_error;
    l.pair_with(d, d.link->listen_addr()->port());
    l.pair_with(t, std::nullopt);
    if (!l.start(pool.get_executor())) return ::testing::AssertionFailure() << l.start_error;
    t.pair_with(d, d.link->listen_addr()->port());
    t.pair_with(l, l.link->listen_addr()->port());
    if (!t.start(pool.get_executor())) return ::testing::AssertionFailure() << t.start_error;
    for (DeskComputer* c : {&desk, &laptop, &tower}) {
      if (!c->start_engine()) return ::testing::AssertionFailure() << "settings do not read";
    }
    return ::testing::AssertionSuccess();
  }

  ~Desk() {
    for (DeskComputer* c : {&desk, &laptop, &tower}) c->stop();
    for (DeskComputer* c : {&desk, &laptop, &tower}) {
      if (c->computer.link) c->computer.link->shutdown();
    }
    pool.join();
  }
};

TEST(EngineDeskQuic, TheNewestChoiceWinsAcrossTheDeskAndFilesKeepTheirComments) {
  ASSERT_GE(sodium_init(), 0);
  LogLines logs;
  const std::string desk_toml =
      "# the desk's own\n[game]\nmode = true # evenings\nmode_at = 1800000000000\n\n"
      "[aliases] # names\nat = 1800000000000\n\n[aliases.seats]\ndesk = \"Main\"\n"
      "laptop = \"Work\"\ntower = \"work \"\n";
  const std::string laptop_toml =
      "# laptop\n[game] # same time, off\nmode = false\n"
      "mode_at = 1800000000000\n";
  const std::string tower_toml = "# tower\n[game]\nmode = false\nmode_at = 1799999995000\n";
  Desk d({desk_toml, laptop_toml, tower_toml}, {kT, kT, kT});
  ASSERT_TRUE(d.start());

  const kr_store::settings::Aliases want{kT, {{name("desk"), "Main"}}};
  // Seats that were given one alias between them both lose it.
  bool clash_said = false;
  for (DeskComputer* c : {&d.laptop, &d.tower}) {
    EXPECT_TRUE(eventually([&] {
      clash_said = clash_said || logs.has(Level::warn,
                                          "desk told aliases that pass one computer off as "
                                          "another; dropped those of laptop, tower");
      const auto s = c->saved();
      return s.game.mode && s.game.mode_at == kT && s.aliases == want;
    })) << c->computer.name;
  }
  EXPECT_TRUE(clash_said);
  for (DeskComputer* c : {&d.desk, &d.laptop, &d.tower}) c->stop();

  // The desk's own file is left as it was; the others keep their comments.
  EXPECT_EQ(file_bytes(d.desk.settings_path), desk_toml);
  const std::string laptop_now = file_bytes(d.laptop.settings_path);
  EXPECT_EQ(laptop_now.rfind("# laptop\n[game] # same time, off\nmode = true\n", 0), 0u)
      << laptop_now;
  EXPECT_EQ(file_bytes(d.tower.settings_path).rfind("# tower\n[game]\nmode = true\n", 0), 0u);
  for (DeskComputer* c : {&d.desk, &d.laptop, &d.tower}) {
    const auto& game = settings_in_force(*c->engine).game;
    EXPECT_TRUE(game.mode) << c->computer.name;
    EXPECT_EQ(game.mode_at, kT) << c->computer.name;
  }
  EXPECT_EQ(settings_in_force(*d.laptop.engine).aliases, want);
  EXPECT_EQ(settings_in_force(*d.tower.engine).aliases, want);
}

TEST(EngineDeskQuic, AChoiceADayAheadIsTakenAndOneMillisecondMoreIsNot) {
  ASSERT_GE(sodium_init(), 0);
  struct Case {
    std::uint64_t ahead;
    bool taken;
  };
  for (const Case c : {Case{86'400'000, true}, Case{86'400'001, false}}) {
    SCOPED_TRACE(c.ahead);
    LogLines logs;
    const std::string on = "[game]\nmode = true\nmode_at = 1800000000000\n";
    const std::string off = "[game]\nmode = false\n";
    // The tower's clock runs behind the others.
    Desk d({on, off, off}, {kT, kT, kT - c.ahead});
    ASSERT_TRUE(d.start());
    EXPECT_TRUE(eventually([&] { return d.laptop.saved().game.mode; }));
    if (c.taken) {
      EXPECT_TRUE(eventually([&] { return d.tower.saved().game.mode; }));
    } else {
      // Both the desk and the laptop told it and were refused.
      bool desk_refused = false;
      bool laptop_refused = false;
      EXPECT_TRUE(eventually([&] {
        desk_refused = desk_refused || logs.has(Level::warn,
                                                "desk said game mode with a time 86400 "
                                                "s ahead of this computer's clock; "
                                                "ignored");
        laptop_refused = laptop_refused || logs.has(Level::warn,
                                                    "laptop said game mode with a time 86400 s "
                                                    "ahead of this computer's clock; ignored");
        return desk_refused && laptop_refused;
      }));
    }
    for (DeskComputer* x : {&d.desk, &d.laptop, &d.tower}) x->stop();
    EXPECT_EQ(settings_in_force(*d.tower.engine).game.mode, c.taken);
    EXPECT_EQ(file_bytes(d.tower.settings_path) == off, !c.taken);
  }
}

}  // namespace
}  // namespace korvaned::engine::testing
