// The Ctrl+C watch with real SIGINT signals to this process.
#include "kr_api/client/ctrl_c.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace kr_api;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs first: before any watch in this process, SIGINT ends a process the ordinary way.
TEST(ClientCtrlC, BeforeTheWatchCtrlCEndsTheProcess) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::raise(SIGINT);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(ClientCtrlC, TwoPressesSetTheFlagAndTheProcessLives) {
  auto flag = client::watch_ctrl_c();
  ASSERT_TRUE(flag) << flag.error().message();
  EXPECT_FALSE((*flag)->load());
  // The watch runs on its own thread, named for it.
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "ctrl-c";
  }
  EXPECT_TRUE(named);

  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  // Generous: the signal travels through the watch thread on a loaded machine.
  EXPECT_TRUE(client::pause_unless_ctrl_c(*flag, 60s));
  EXPECT_TRUE((*flag)->load());
  // Already set: the pause returns at once.
  const auto start = Clock::now();
  EXPECT_TRUE(client::pause_unless_ctrl_c(*flag, 60s));
  EXPECT_LT(Clock::now() - start, 30s);
}

TEST(ClientCtrlC, APauseEndsAtItsLengthOrSoonAfterTheFlagIsSet) {
  auto quiet = std::make_shared<std::atomic<bool>>(false);
  auto start = Clock::now();
  EXPECT_FALSE(client::pause_unless_ctrl_c(quiet, 300ms));
  EXPECT_GE(Clock::now() - start, 300ms);

  // Set part of the way through a long pause: the pause notices it long before its end.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    flag->store(true);
  });
  start = Clock::now();
  EXPECT_TRUE(client::pause_unless_ctrl_c(flag, 60s));
  EXPECT_LT(Clock::now() - start, 30s);
  setter.join();
}
