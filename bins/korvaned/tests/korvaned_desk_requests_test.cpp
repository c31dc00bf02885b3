// Desk-wide and layout requests to korvaned as a real process, over its local socket: a Python
// client of tests/api sends them one by one and reads korvaned.toml after each.

#include <gtest/gtest.h>

#include <fstream>

#include "kr_test/running_daemon.hpp"
#include "kr_test/xvfb.hpp"

using namespace korvaned_test;

namespace {

// korvaned "alpha" with "tower" paired (never online), its settings file starting with `extra`.
struct AlphaWithTower {
  TestUser user;
  Home home;
  std::optional<Process> proc;
  fs::path socket;
  std::string display;

  AlphaWithTower(const TestUser& u, const std::string& extra, std::string display = "")
      : user(u), display(std::move(display)) {
    fs::create_directories(home.config());
    fs::create_directories(home.data());
    std::ofstream(home.config() / "korvaned.toml")
        << "# alpha's own settings\n[seat]\nname = \"alpha\"\n\n[link]\nport = " << free_port()
        << "\n\n"
        << extra;
    std::ofstream(home.data() / "peers.toml")
        << "version = 1\n\n[[peer]]\nid = \"" << std::string(64, 'a')
        << "\"\nname = \"tower\"\nplatform = \"linux\"\npaired_at = 0\n\n[peer.grants]\n"
        << "keyboard = true\npointer = true\nmonitor = true\nclipboard = true\nsound = true\n"
        << "files = true\n";
    home.give_to(user);
    std::vector<std::string> env;
    if (!this->display.empty()) env.push_back("DISPLAY=" + this->display);
    proc.emplace(std::vector<std::string>{}, &home, user, env);
    socket = home.dir() / "run" / ("korvane-" + std::to_string(user.uid));
  }

  // Runs tests/api/`script` against this korvaned; its output when it found a fault.
  void run_client(const std::string& script) {
    ASSERT_TRUE(wait_for_text(home.log_file(), "paired with tower", kLimit)) << home.log();
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         !fs::exists(socket) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(fs::exists(socket)) << home.log();
    ::chmod(KR_TEST_DIR "/api", 0755);
    int rc = 0;
    const std::string out = run_capture(
        "setpriv --reuid=" + std::to_string(user.uid) + " --regid=" + std::to_string(user.gid) +
            " --clear-groups env DISPLAY=" + display + " /usr/bin/python3 -B " KR_TEST_DIR "/api/" +
            script + " " + socket.string() + " " + (home.config() / "korvaned.toml").string(),
        rc);
    EXPECT_EQ(rc, 0) << out << "\n--- log\n" << home.log();
    EXPECT_NE(out.find("steps run"), std::string::npos) << out;
    // The file kept its comment through every change.
    EXPECT_NE(read_file(home.config() / "korvaned.toml").find("# alpha's own settings"),
              std::string::npos);
  }
};

std::optional<TestUser> test_user() {
  if (::getuid() != 0) return std::nullopt;
  return TestUser::find();
}

TEST(KorvanedDeskRequests, AliasesAndGameModeSavedAsAsked) {
  auto user = test_user();
  if (!user) GTEST_SKIP() << "needs root and the test user to run korvaned";
  std::string aliases = "[aliases]\nat = 1\n\n[aliases.seats]\n";
  for (int i = 0; i < 31; ++i) {
    aliases += "far-" + std::to_string(i) + " = \"Far " + std::to_string(i) + "\"\n";
  }
  AlphaWithTower alpha(*user, aliases);
  alpha.run_client("desk_choices_client.py");
}

TEST(KorvanedDeskRequests, LayoutLimitsPortalsAndPause) {
  auto user = test_user();
  if (!user) GTEST_SKIP() << "needs root and the test user to run korvaned";
  int rc = 0;
  const std::string seed =
      run_capture("/usr/bin/python3 -B " KR_TEST_DIR "/api/layout_seed.py", rc);
  ASSERT_EQ(rc, 0) << seed;
  AlphaWithTower alpha(*user, seed);
  alpha.run_client("layout_client.py");
}

// Two RandR monitors set on an Xvfb of the test's own: the displays answer shows the rectangles
// xrandr lists, the server's own monitor with them.
TEST(KorvanedDeskRequests, DisplaysAreThoseXrandrLists) {
  auto user = test_user();
  if (!user) GTEST_SKIP() << "needs root and the test user to run korvaned";
  kr_input::testing::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  for (const auto& [name, geometry] :
       {std::pair{"left", "640/170x1024/270+0+0"}, std::pair{"right", "640/170x1024/270+640+0"}}) {
    ASSERT_EQ(
        kr_input::testing::run({"xrandr", "--setmonitor", name, geometry, "none"}, x.display())
            .status,
        0);
  }
  AlphaWithTower alpha(*user, "", x.display());
  alpha.run_client("displays_client.py");
}

}  // namespace
