// korvaned on a sound server of the test's own: speakers that a korvaned killed while this
// computer's sound was sent left silenced play again at the next start, and its marker goes;
// a virtual microphone a crashed korvaned left goes at the next start too.

#include <gtest/gtest.h>

#include <fstream>

#include "kr_test/eventually.hpp"
#include "kr_test/process.hpp"
#include "kr_test/pulse_server.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

// A home for korvaned with a free port, given to the test user.
void make_home(Home& home, const TestUser& user) {
  fs::create_directories(home.data());
  fs::create_directories(home.config());
  std::ofstream(home.config() / "korvaned.toml") << "[link]\nport = " << free_port() << "\n";
  home.give_to(user);
}

TEST(KorvanedSpeakers, SpeakersLeftSilencedByAKilledKorvanedPlayAgainAtTheNextStart) {
  auto user = TestUser::find();
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the sound server as the test user";
  if (!user) GTEST_SKIP() << "no test user (scripts/dev makes it)";
  kr_test::PulseServer server;
  ASSERT_TRUE(server.start()) << kr_test::read_file(server.dir() / "server.log");
  // What a korvaned killed while its sound was sent leaves behind: the send sink as the default
  // and the marker naming the speakers.
  ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=korvane_send").status, 0);
  ASSERT_EQ(server.pactl("set-default-sink korvane_send").status, 0);
  Home home;
  fs::create_directories(home.data());
  std::ofstream(home.data() / "sound-muted") << "korvane sound muted 1\noutput=out48\n";
  make_home(home, *user);

  Process p({}, &home, user, {"PULSE_SERVER=" + server.address()});
  ASSERT_TRUE(wait_for_text(home.log_file(), "sound: this computer's speakers play again"))
      << home.log();
  EXPECT_EQ(server.default_sink(), "out48");
  EXPECT_TRUE(
      kr_test::eventually([&] { return !fs::exists(home.data() / "sound-muted"); }, kLimit));
  EXPECT_TRUE(wait_for_text(home.log_file(), kReady)) << home.log();
  EXPECT_EQ(server.pactl("list short sinks").out.find("korvane_send"), std::string::npos);
}

// A korvaned that crashed while another computer lent it a microphone left the virtual
// microphone behind: the next start takes it away, though nothing is lent now.
TEST(KorvanedSpeakers, AVirtualMicrophoneLeftByACrashedKorvanedGoesAtTheNextStart) {
  auto user = TestUser::find();
  if (!user) GTEST_SKIP() << "no test user (scripts/dev makes it)";
  kr_test::PulseServer server;
  ASSERT_TRUE(server.start()) << kr_test::read_file(server.dir() / "server.log");
  ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=korvane_mic channels=1 rate=48000")
                .status,
            0);
  ASSERT_EQ(server
                .pactl("load-module module-remap-source master=korvane_mic.monitor "
                       "source_name=korvane_microphone "
                       "\"source_properties='device.description=\\\"Korvane Microphone\\\"'\"")
                .status,
            0);
  ASSERT_NE(server.source_descriptions().find("Korvane Microphone"), std::string::npos);
  Home home;
  make_home(home, *user);

  Process p({}, &home, user, {"PULSE_SERVER=" + server.address()});
  ASSERT_TRUE(wait_for_text(home.log_file(), kReady)) << home.log();
  EXPECT_TRUE(kr_test::eventually(
      [&] { return server.sources().find("korvane_microphone") == std::string::npos; }, kLimit))
      << server.sources();
  EXPECT_TRUE(kr_test::eventually([&] { return !server.has_sink("korvane_mic"); }, kLimit))
      << server.pactl("list short sinks").out;
  EXPECT_TRUE(server.has_sink("out48"));
}

}  // namespace
