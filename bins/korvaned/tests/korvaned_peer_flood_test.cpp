// korvaned as a real process with a paired computer, played by the test on a real link over
// loopback, that tells hundreds of game-mode and alias changes a second for 10 s: korvaned.toml
// is written a few times, not once per message, ends with the newest of each, and `korvane
// status` answers within its deadline throughout.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/inotify.h>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "kr_store/settings/settings.hpp"
#include "kr_test/loopback_computer.hpp"
#include "kr_test/process.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;

namespace {

using korvaned::engine::testing::LoopbackComputer;

constexpr auto kPeerFlood = 10s;
// Messages of each kind a second, sent in batches every 10 ms. The link passes on 200 control
// messages a second from one computer, so korvaned works through the flood for three times as
// long as it lasts, and its writes are bounded by that time, not by the messages.
constexpr int kFloodPerSecond = 300;
// The least time between two writes of the told choices, as korvaned keeps it.
constexpr std::uint64_t kWriteGapMs = 3000;

std::uint64_t flood_wall_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Counts the times a file named `name` is put in place in `folder`: each write makes a new file
// and renames it onto the old one.
class FileWriteCount {
 public:
  FileWriteCount(const fs::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closes are watched too, only so that two renames in a row are not merged into one event.
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~FileWriteCount() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Reads what has come so far; the count up to now.
  std::size_t count() {
    alignas(inotify_event) char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if ((e->mask & IN_MOVED_TO) && e->len > 0 && name_ == e->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  std::size_t count_ = 0;
};

TEST(KorvanedPeerFlood, WritesFewTimesEndsWithTheNewestAndAnswersStatusThroughout) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run korvaned as the test user";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  ASSERT_GE(sodium_init(), 0);

  // beta's link runs here; it outlives the computers, whose sockets it serves.
  asio::thread_pool pool{2};
  // alpha is korvaned, with an identity the test made; beta is the test on a link of its own.
  LoopbackComputer alpha("alpha");
  LoopbackComputer beta("beta");
  const std::uint16_t port = free_port();
  Home home;
  fs::create_directories(home.config());
  fs::create_directories(home.data());
  std::ofstream(home.config() / "korvaned.toml")
      << "[seat]\nname = \"alpha\"\n\n[link]\nport = " << port << "\n";
  std::ofstream(home.data() / "identity.key", std::ios::binary)
      .write(reinterpret_cast<const char*>(alpha.seed.data()),
             static_cast<std::streamsize>(alpha.seed.size()));
  ::chmod((home.data() / "identity.key").c_str(), 0600);
  std::ofstream(home.data() / "peers.toml")
      << "version = 1\n\n[[peer]]\nid = \"" << beta.key.to_hex()
      << "\"\nname = \"beta\"\nplatform = \"linux\"\npaired_at = 0\n\n[peer.grants]\n"
      << "keyboard = true\npointer = true\nmonitor = true\nclipboard = true\nsound = true\n"
      << "files = true\n";
  home.give_to(*user);
  Process korvaned({}, &home, *user);
  const fs::path socket = home.dir() / "run" / ("korvane-" + std::to_string(user->uid));
  auto status = [&] {
    return korvane_test::run_korvane({"status"}, {"KORVANE_HOME=" + home.dir().string()}, kLimit,
                                     *user);
  };
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       std::chrono::steady_clock::now() < until && !(fs::exists(socket) && status().status == 0);) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(status().status, 0) << home.log();

  beta.pair_with(alpha, port);
  ASSERT_TRUE(beta.start(pool.get_executor())) << beta.start_error;
  // What alpha tells back is read and dropped, so the link never waits on the test.
  std::atomic<bool> flooding{true};
  std::thread drain([&] {
    while (flooding) (void)beta.events->recv_for(100ms);
  });
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       std::chrono::steady_clock::now() < until && !beta.connected_to(alpha.key);) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(beta.connected_to(alpha.key)) << home.log();

  FileWriteCount writes(home.config(), "korvaned.toml");
  ASSERT_TRUE(writes.ok());
  // `korvane status` over and over while the flood runs: each must answer in its deadline,
  // which korvane itself keeps (it fails when korvaned has not answered in time).
  std::atomic<int> answered{0};
  std::vector<std::string> failures;
  std::thread asker([&] {
    while (flooding) {
      auto ran = status();
      if (ran.status == 0) {
        ++answered;
      } else {
        failures.push_back(ran.out + ran.err);
      }
    }
  });

  const std::uint64_t base = flood_wall_ms();
  auto beta_name = *kr_core::id::SeatName::parse("beta");
  std::uint64_t step = 0;
  std::optional<kr_core::msg::Game> last_game;
  std::optional<kr_core::msg::Aliases> last_aliases;
  const auto start = std::chrono::steady_clock::now();
  for (int tick = 0; std::chrono::steady_clock::now() < start + kPeerFlood; ++tick) {
    for (int i = 0; i < kFloodPerSecond / 100; ++i) {
      ++step;
      kr_core::msg::Game game{step % 2 == 0, base + step};
      if (beta.link->send(alpha.key, game).ok()) last_game = game;
      kr_core::msg::Aliases aliases{base + step, {{beta_name, "b" + std::to_string(step)}}};
      if (beta.link->send(alpha.key, aliases).ok()) last_aliases = aliases;
    }
    std::this_thread::sleep_until(start + (tick + 1) * 10ms);
  }
  ASSERT_TRUE(last_game && last_aliases);
  EXPECT_GE(step, 1'500u);

  // The newest of each lands in the file once korvaned has worked through the flood and the
  // gap since its last write has passed.
  kr_store::settings::Settings saved;
  for (auto until = std::chrono::steady_clock::now() + 3 * kLimit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    auto read = kr_store::settings::read(home.config() / "korvaned.toml");
    if (!read.ok()) continue;
    saved = read.value().settings;
    if (saved.game.mode_at == last_game->at && saved.aliases.at == last_aliases->at) break;
  }
  const auto elapsed_ms =
      static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
  // Gaps between writes that fit in the time korvaned took, and one each end.
  const std::size_t gaps = elapsed_ms / kWriteGapMs + 2;
  flooding = false;
  asker.join();
  drain.join();
  EXPECT_EQ(saved.game.mode, last_game->on);
  EXPECT_EQ(saved.game.mode_at, last_game->at);
  EXPECT_EQ(saved.aliases.at, last_aliases->at);
  EXPECT_EQ(saved.aliases.seats, last_aliases->seats);
  // A write of each kind every 3 s at most, where one per message would be tens of thousands.
  const std::size_t written = writes.count();
  EXPECT_GE(written, 2u);
  EXPECT_LE(written, 2 * gaps) << "in " << elapsed_ms << " ms";
  EXPECT_TRUE(failures.empty()) << failures.size() << " status requests failed; the first: "
                                << (failures.empty() ? "" : failures.front());
  EXPECT_GE(answered.load(), 3);

  beta.link->shutdown();
  pool.join();
  ASSERT_TRUE(korvaned.wait_for_handler(SIGTERM));
  korvaned.signal(SIGTERM);
  auto exit = korvaned.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0) << exit->err;
  // The lines about the changes collapsed: a few a gap, not one per message.
  const std::string log = home.log();
  std::size_t game_lines = 0;
  for (auto at = log.find("beta turned game mode"); at != std::string::npos;
       at = log.find("beta turned game mode", at + 1)) {
    ++game_lines;
  }
  EXPECT_GE(game_lines, 1u);
  // Four lines a gap, and one that counts the rest.
  EXPECT_LE(game_lines, 5 * gaps) << log.substr(0, 4000);
  auto read = kr_store::settings::read(home.config() / "korvaned.toml");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().settings.game.mode_at, last_game->at);
}

}  // namespace
