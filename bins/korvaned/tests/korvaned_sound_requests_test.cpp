// The sound requests against korvaned as a real process, driven by the Python client of
// tests/api over its local socket: every answer's exact bytes, and what korvaned.toml holds
// after each, its comments kept.

#include <gtest/gtest.h>

#include <fstream>

#include "kr_test/process.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;

namespace {

// Runs one Python client of tests/api as the test user against a korvaned named base, with desk
// paired and not connected, and [audio] as both cases files begin; the client's output, and
// korvaned's log.
struct ClientRun {
  int rc = 0;
  std::string out;
  std::string log;
};

void run_client(const std::string& client, ClientRun& run) {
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
  run.out = run_capture("setpriv --reuid=" + std::to_string(user->uid) +
                            " --regid=" + std::to_string(user->gid) +
                            " --clear-groups /usr/bin/python3 -B " KR_TEST_DIR "/api/" + client +
                            " " + socket.string() + " " + settings.string(),
                        run.rc);
  run.log = home.log();
}

}  // namespace

TEST(KorvanedSoundRequests, CasesFileWithTheSettingsEachLeaves) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run korvaned as the test user";
  ClientRun run;
  ASSERT_NO_FATAL_FAILURE(run_client("sound_client.py", run));
  EXPECT_EQ(run.rc, 0) << run.out << "\n--- korvaned\n" << run.log;
  EXPECT_NE(run.out.find("10 cases run"), std::string::npos) << run.out;
  EXPECT_NE(run.log.find("sound alone was refused: desk is not connected"), std::string::npos)
      << run.log;
}

// What a switch carries, the microphone, a computer's volume and where sound comes from: every
// sentence, the refusals, and a file that cannot be written changing nothing.
TEST(KorvanedSoundRequests, SoundSettingsCasesWithTheSettingsEachLeaves) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run korvaned as the test user";
  ClientRun run;
  ASSERT_NO_FATAL_FAILURE(run_client("sound_settings_client.py", run));
  EXPECT_EQ(run.rc, 0) << run.out << "\n--- korvaned\n" << run.log;
  EXPECT_NE(run.out.find("24 cases run"), std::string::npos) << run.out;
  EXPECT_NE(run.log.find("a switch moves only the sound to the headset"), std::string::npos)
      << run.log;
}
