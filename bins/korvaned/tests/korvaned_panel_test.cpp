// korvaned on a machine without DDC buses: a configured monitor is looked for once at start and
// said to be out of reach, and korvaned runs on; without one the panel is silent.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kr_test/process.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

const std::string kUnreachable =
    " WARN the monitor that follows the keyboard is not reachable over DDC now: No DDC-capable "
    "displays found.\n";

// Starts korvaned with the monitor configuration `monitors` (none: no file), asks `status` once
// it listens and stops it; its log.
std::string run_with(const TestUser& user, const std::optional<std::string>& monitors) {
  Home home;
  fs::create_directories(home.config());
  std::ofstream(home.config() / "korvaned.toml")
      << "[monitor]\nfollow = true\n\n[link]\nport = " << free_port() << "\n";
  const fs::path config = home.dir() / "monitors.toml";
  if (monitors) std::ofstream(config) << *monitors;
  home.give_to(user);
  Process p({}, &home, user, {"KORVANE_CONFIG=" + config.string()});
  EXPECT_TRUE(wait_for_text(home.log_file(), kReady)) << home.log();
  const fs::path socket = home.dir() / "run" / ("korvane-" + std::to_string(user.uid));
  auto status = [&] {
    return korvane_test::run_korvane({"status"}, {"KORVANE_HOME=" + home.dir().string()}, kLimit,
                                     user);
  };
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       std::chrono::steady_clock::now() < until && !(fs::exists(socket) && status().status == 0);) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status().status, 0) << home.log();
  EXPECT_TRUE(p.wait_for_handler(SIGTERM));
  p.signal(SIGTERM);
  auto exit = p.wait(kLimit);
  EXPECT_TRUE(exit && exit->status == 0) << home.log();
  return home.log();
}

TEST(KorvanedPanel, AConfiguredMonitorWithoutDdcBusesIsReportedOnceAndKorvanedRunsOn) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  if (fs::exists("/sys/class/drm") && !fs::is_empty("/sys/class/drm")) {
    GTEST_SKIP() << "this machine has display connectors";
  }
  const std::string log =
      run_with(*user,
               "version = 1\nmachine = \"m\"\n\n[[monitors]]\nkey = \"XYZ:a0b1:SN1\"\nkey_source "
               "= \"Edid\"\nlabel = \"Office\"\nown_input = 17\n");
  const auto at = log.find(kUnreachable);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(kUnreachable, at + 1), std::string::npos) << log;
  EXPECT_NE(log.find("  * The monitor has no DDC-capable input on this connection.\n. korvaned "
                     "tries again at the next move\n",
                     at),
            std::string::npos)
      << log;
}

TEST(KorvanedPanel, WithoutAMonitorSetUpThePanelSaysNothing) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  const std::string log = run_with(*user, std::nullopt);
  EXPECT_EQ(log.find("DDC"), std::string::npos) << log;
  EXPECT_NE(log.find(kReady), std::string::npos) << log;
}

}  // namespace
