// The sound requests against korvaned as a real process, driven by the Python client of
// tests/api over its local socket: every answer's exact bytes, and what korvaned.toml holds
// after each, its comments kept.

#include <gtest/gtest.h>

#include <fstream>

#include "process.hpp"
#include "running_daemon.hpp"

using namespace korvaned_test;

TEST(KorvanedSoundRequests, CasesFileWithTheSettingsEachLeaves) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run korvaned as the test user";
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Home home;
  fs::create_directories(home.config());
  fs::create_directories(home.data());
  const fs::path settings = home.config() / "korvaned.toml";
  std::ofstream(settings) << "# base's own settings\n[seat]\nname = \"base\"\n\n[link]\nport = "
                          << free_port()
                          << "\n\n[audio] # where the desk listens\nfollow = false # each on its "
                             "own\nseat = \"desk\"\nmic = true # the headset's microphone\n";
  std::ofstream(home.data() / "peers.toml")
      << "version = 1\n\n[[peer]]\nid = \"" << std::string(64, 'a')
      << "\"\nname = \"desk\"\nplatform = \"linux\"\npaired_at = 0\n\n[peer.grants]\n"
         "keyboard = true\npointer = true\nmonitor = true\nclipboard = true\nsound = true\n"
         "files = true\n";
  home.give_to(*user);
  const fs::path socket = home.dir() / "run" / ("korvane-" + std::to_string(user->uid));
  Process proc(std::vector<std::string>{}, &home, *user);

  ::chmod(KR_TEST_DIR "/api", 0755);
  int rc = 0;
  const std::string out = run_capture(
      "setpriv --reuid=" + std::to_string(user->uid) + " --regid=" + std::to_string(user->gid) +
          " --clear-groups /usr/bin/python3 -B " KR_TEST_DIR "/api/sound_client.py " +
          socket.string() + " " + settings.string(),
      rc);
  EXPECT_EQ(rc, 0) << out << "\n--- korvaned\n" << home.log();
  EXPECT_NE(out.find("10 cases run"), std::string::npos) << out;
  EXPECT_NE(home.log().find("sound alone was refused: desk is not connected"), std::string::npos)
      << home.log();
}
