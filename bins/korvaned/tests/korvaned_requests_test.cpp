// Two korvaneds as real processes, each on its own home and link port, driven only by the
// Python client of tests/api over their local sockets: they pair, list each other, take an
// address, forget, refuse a settings change they cannot save, and one stops on request.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "netns.hpp"
#include "process.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 120s;
const std::string kReady = "no computer is paired yet";

// A UDP port that no one holds now.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::udp::socket socket{io};
  socket.open(asio::ip::udp::v6());
  socket.set_option(asio::ip::v6_only(false));
  socket.bind({asio::ip::address_v6::any(), 0});
  return socket.local_endpoint().port();
}

// One korvaned with its home, its settings file and its socket.
struct Daemon {
  Home home;
  std::uint16_t port = free_port();
  std::optional<Process> proc;
  std::optional<kr_link::testing::Child> child;
  fs::path socket;

  Daemon(const std::string& name, const TestUser& user, const std::string& netns = "") {
    fs::create_directories(home.config());
    std::ofstream(home.config() / "korvaned.toml")
        << "# " << name << "'s own settings\n[seat]\nname = \"" << name
        << "\"\n\n[link]\nport = " << port << "\n\n[clipboard]\nfollow = true # shared\n";
    home.give_to(user);
    socket = home.dir() / "run" / ("korvane-" + std::to_string(user.uid));
    if (netns.empty()) {
      proc.emplace(std::vector<std::string>{}, &home, user);
      return;
    }
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=" + std::to_string(user.uid),
                                     "--regid=" + std::to_string(user.gid),
                                     "--clear-groups",
                                     "env",
                                     "-i",
                                     "PATH=/usr/bin:/bin",
                                     "HOME=/nonexistent",
                                     "KORVANE_HOME=" + home.dir().string()};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      argv.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    argv.push_back(KORVANED_PATH);
    child.emplace(netns, std::move(argv));
  }
  // The exit status once it ended, or -1.
  int wait_exit() {
    if (child) return child->wait(kLimit);
    auto exit = proc->wait(kLimit);
    return exit ? exit->status : -1;
  }
  bool ready() {
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
      if (home.log().find(kReady) != std::string::npos && fs::exists(socket)) return true;
    }
    return false;
  }
};

// A busy loop on every core, for as long as the value lives.
class BusyLoops {
 public:
  BusyLoops() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t n = 0;
        while (busy_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  ~BusyLoops() {
    busy_ = false;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> busy_{true};
  std::vector<std::thread> threads_;
};

// Runs the Python client against both, then checks what it left in their files and that
// alpha, asked to stop, ended with status 0; beta is stopped by a signal or its namespace.
void pair_and_check(Daemon& alpha, Daemon& beta, const TestUser& user, const std::string& join_to,
                    const std::string& beta_address) {
  ASSERT_TRUE(alpha.ready()) << alpha.home.log();
  ASSERT_TRUE(beta.ready()) << beta.home.log();
  // beta's settings cannot be written from now on.
  ::chmod((beta.home.config() / "korvaned.toml").c_str(), 0444);
  ::chmod(beta.home.config().c_str(), 0555);

  ::chmod(KR_TEST_DIR "/api", 0755);
  int rc = 0;
  const std::string cmd =
      "setpriv --reuid=" + std::to_string(user.uid) + " --regid=" + std::to_string(user.gid) +
      " --clear-groups /usr/bin/python3 -B " KR_TEST_DIR "/api/pair_client.py " +
      alpha.socket.string() + " " + alpha.home.dir().string() + " " + beta.socket.string() + " " +
      beta.home.dir().string() + " " + join_to + " " + beta_address;
  const std::string out = run_capture(cmd, rc);
  EXPECT_EQ(rc, 0) << out << "\n--- alpha\n"
                   << alpha.home.log() << "\n--- beta\n"
                   << beta.home.log();
  EXPECT_NE(out.find("pairing ran"), std::string::npos) << out;

  // alpha was asked to stop: it ends on its own, with status 0.
  EXPECT_EQ(alpha.wait_exit(), 0) << alpha.home.log();
  // Its settings file took the change and kept its comments; beta's kept its old value.
  const std::string text = read_file(alpha.home.config() / "korvaned.toml");
  EXPECT_NE(text.find("# alpha's own settings"), std::string::npos) << text;
  EXPECT_NE(text.find("follow = false"), std::string::npos) << text;
  EXPECT_NE(read_file(beta.home.config() / "korvaned.toml").find("follow = true"),
            std::string::npos);
  ::chmod(beta.home.config().c_str(), 0755);
}

}  // namespace

TEST(KorvanedRequests, TwoDaemonsPairListForgetAndStop) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run korvaned as the test user";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Daemon alpha("alpha", *user);
  Daemon beta("beta", *user);
  pair_and_check(alpha, beta, *user, "127.0.0.1:" + std::to_string(alpha.port),
                 "127.0.0.1:" + std::to_string(beta.port));
  ASSERT_TRUE(beta.proc->wait_for_handler(SIGTERM));
  beta.proc->signal(SIGTERM);
  EXPECT_EQ(beta.wait_exit(), 0);
}

// Without an address typed, beta finds alpha's window by mDNS alone; each runs in a network
// namespace of its own, joined by a veth pair, so their announcements meet as on a LAN. Two
// rounds, each from fresh homes, with a busy loop on every core beside them.
TEST(KorvanedRequests, PairingByMdnsAlone) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  BusyLoops loops;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    kr_link::testing::NetnsPair net;
    Daemon alpha("alpha", *user, net.ns(0));
    Daemon beta("beta", *user, net.ns(1));
    pair_and_check(alpha, beta, *user, "-",
                   kr_link::testing::NetnsPair::address(1) + ":" + std::to_string(beta.port));
  }
}
