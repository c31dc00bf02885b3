// The speakers' mute on scripted sound devices: the marker's reading, the repair at start, the
// mute when this computer's sound starts being sent and the restore when it ends, with the
// restore's retries counted on a clock of the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kr_audio/mute_marker.hpp"
#include "kr_audio/sound_system.hpp"
#include "kr_audio/speaker_mute.hpp"
#include "kr_sys/sim/sound.hpp"
#include "kr_test/eventually.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_audio::mute_test {
namespace {

using namespace std::chrono_literals;
using kr_link::testing::LogCapture;
using kr_sys::sim::SimSoundDevices;
using Msg = MuteMessage;

using kr_test::eventually;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

const std::string kSend(kr_sys::kSendSink);

// The speakers thread on sim devices. Retry waits never sleep: each one that finds no message
// moves the test's clock on by its length. The wait after a stop waits `absorb_real` for real.
struct Rig {
  kr_test::TempDir data{"kr-mute"};
  std::shared_ptr<SimSoundDevices> dev = std::make_shared<SimSoundDevices>();
  LogCapture log;
  std::shared_ptr<std::atomic<std::int64_t>> clock_ms =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<int>> timeouts = std::make_shared<std::atomic<int>>(0);
  std::chrono::milliseconds absorb_real{0};
  std::shared_ptr<SpeakerMute> mute;

  std::filesystem::path marker() const { return data.path() / "sound-muted"; }

  MuteWaits waits() {
    MuteWaits w;
    auto clock = clock_ms;
    auto count = timeouts;
    const auto absorb = absorb_real;
    w.wait = [clock, count, absorb, retry = w.retry_every](
                 MuteReceiver& rx, std::chrono::milliseconds limit) -> MuteReceiver::RecvResult {
      if (limit != retry) return rx.recv_for(absorb);
      auto r = rx.try_recv();
      if (r || r.error() == kr_rt::RecvError::closed) return r;
      clock->fetch_add(limit.count());
      count->fetch_add(1);
      return kr_core::Err{kr_rt::RecvError::timed_out};
    };
    return w;
  }

  void start() {
    mute = SpeakerMute::start(data.path(), dev, waits());
    settle();
  }
  void tell(Msg m) { mute->tell(m); }
  void settle() {
    ASSERT_TRUE(eventually([&] { return !mute->mute_pending(); }));
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& l : log.lines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

TEST(MuteMarker, ReadsTheListAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"as written", "korvane sound muted 1\noutput=a\noutput=b\n", {"a", "b"}},
      {"first line wrong in its last character", "korvane sound muted 2\noutput=a\n", {}},
      {"first line longer", "korvane sound muted 10\noutput=a\n", {}},
      {"CRLF line ends", "korvane sound muted 1\r\noutput=a\r\noutput=b\r\n", {"a", "b"}},
      {"an output line without id", "korvane sound muted 1\noutput=\noutput=b\n", {"b"}},
      {"other lines skipped", "korvane sound muted 1\nspeaker=a\n\noutput=b", {"b"}},
      {"empty", "", {}},
      {"a CR inside an id stays", "korvane sound muted 1\noutput=a\rb\n", {"a\rb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_marker(c.text), c.ids) << c.name;
  }
}

TEST(MuteMarker, WritesThroughATemporaryFileAndRemovesAnEmptyList) {
  kr_test::TempDir dir{"kr-mute"};
  const auto path = dir.path() / "deeper" / "sound-muted";
  ASSERT_FALSE(write_marker({"alsa_output.pci", "b"}, path));
  EXPECT_EQ(read_file(path), "korvane sound muted 1\noutput=alsa_output.pci\noutput=b\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "deeper" / "sound-muted.new"));
  EXPECT_EQ(read_marker(path), (std::vector<std::string>{"alsa_output.pci", "b"}));
  ASSERT_FALSE(write_marker({}, path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(remove_if_present(path));
}

TEST(MuteMarker, AFileNotUtf8ListsNothingAndIsLogged) {
  kr_test::TempDir dir{"kr-mute"};
  LogCapture log;
  const auto path = dir.path() / "sound-muted";
  write_file(path, "korvane sound muted 1\noutput=\xff\n");
  EXPECT_TRUE(read_marker(path).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARNING kr_audio::mute: sound: " + path.string() +
                                " could not be read: "),
            std::string::npos);
}

TEST(SpeakerMute, TheRepairAtStartUnmutesWhatTheMarkerLists) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    bool unmuted;  // the speakers are made the default again
  };
  const Case cases[] = {
      {"no marker", std::nullopt, false},
      {"first line wrong in its last character", "korvane sound muted 2\noutput=speakers\n", false},
      {"CRLF line ends", "korvane sound muted 1\r\noutput=speakers\r\n", true},
      {"an output line without id", "korvane sound muted 1\noutput=\noutput=speakers\n", true},
  };
  for (const auto& c : cases) {
    Rig r;
    ASSERT_TRUE(r.dev->set_mute("speakers", true)) << c.name;
    ASSERT_TRUE(r.dev->add_virtual_microphone()) << c.name;
    if (c.marker) write_file(r.marker(), *c.marker);
    r.start();
    // A virtual microphone left over goes, whatever the marker says.
    EXPECT_FALSE(r.dev->virtual_microphone()) << c.name;
    EXPECT_EQ(r.dev->unmutes(), c.unmuted ? 1 : 0) << c.name;
    EXPECT_FALSE(std::filesystem::exists(r.marker())) << c.name;
    EXPECT_FALSE(r.mute->speakers_muted()) << c.name;
    EXPECT_EQ(r.mute->pending(), 0u) << c.name;
    // The send sink an earlier korvaned left goes; the speakers play where they were muted.
    EXPECT_FALSE(r.dev->send_sink()) << c.name;
    if (c.unmuted) {
      EXPECT_EQ(r.dev->default_output(), "speakers") << c.name;
    }
  }
}

TEST(SpeakerMute, SendingMutesTheDefaultOutputWrittenDownFirstAndItsEndUnmutesIt) {
  Rig r;
  r.start();
  r.tell(Msg::Started);
  r.settle();
  EXPECT_TRUE(r.mute->speakers_muted());
  EXPECT_EQ(r.dev->default_output(), kSend);
  EXPECT_EQ(read_file(r.marker()), "korvane sound muted 1\noutput=speakers\n");
  EXPECT_EQ(r.count("INFO kr_audio::mute: sound: this computer's speakers are muted while its "
                    "sound is sent"),
            1);
  r.tell(Msg::Stopped);
  r.settle();
  EXPECT_FALSE(r.mute->speakers_muted());
  // The muted output comes back by its id, not the output the server would choose.
  EXPECT_EQ(r.dev->default_output(), "speakers");
  EXPECT_FALSE(r.dev->send_sink());
  EXPECT_FALSE(std::filesystem::exists(r.marker()));
  EXPECT_EQ(r.count("INFO kr_audio::mute: sound: this computer's speakers play again"), 1);
}

TEST(SpeakerMute, TheUsersOwnChoicesStandAfterTheSending) {
  {
    // Muted already when the sending starts: nothing written down, still muted after.
    Rig r;
    r.start();
    ASSERT_TRUE(r.dev->set_mute("speakers", true));
    r.tell(Msg::Started);
    r.settle();
    EXPECT_FALSE(std::filesystem::exists(r.marker()));
    EXPECT_EQ(r.count("INFO kr_audio::mute: sound: this computer's speakers were muted already"),
              1);
    r.tell(Msg::Stopped);
    r.settle();
    EXPECT_EQ(r.dev->default_output(), kSend);
    EXPECT_EQ(r.dev->unmutes(), 0);
  }
  {
    // Another output chosen while the sound is sent: left as it is.
    Rig r;
    r.start();
    r.tell(Msg::Started);
    r.settle();
    r.dev->set_default_output("headphones");
    r.tell(Msg::Stopped);
    r.settle();
    EXPECT_EQ(r.dev->default_output(), "headphones");
    EXPECT_EQ(r.dev->unmutes(), 0);
    EXPECT_FALSE(std::filesystem::exists(r.marker()));
    EXPECT_FALSE(r.mute->speakers_muted());
    EXPECT_EQ(r.count("INFO kr_audio::mute: sound: this computer's speakers were unmuted while "
                      "its sound was sent; left as they are"),
              1);
  }
}

TEST(SpeakerMute, ACaptureThatStartsAgainWithinTheWaitKeepsTheSpeakersMuted) {
  Rig r;
  r.absorb_real = 10s;  // the start is told right after the stop: it always comes in time
  r.start();
  r.tell(Msg::Started);
  r.settle();
  r.tell(Msg::Stopped);
  r.tell(Msg::Started);
  // Both carried out as one pair: pending falls from 2 to 0.
  r.settle();
  EXPECT_EQ(r.dev->mutes(), 1);
  EXPECT_EQ(r.dev->unmutes(), 0);
  EXPECT_TRUE(r.mute->speakers_muted());
  EXPECT_EQ(r.dev->default_output(), kSend);
}

TEST(SpeakerMute, NestedCapturesUnmuteOnlyAfterTheLastStops) {
  Rig r;
  r.start();
  r.tell(Msg::Started);
  r.tell(Msg::Started);
  r.tell(Msg::Stopped);
  r.settle();
  EXPECT_EQ(r.dev->mutes(), 1);
  EXPECT_EQ(r.dev->unmutes(), 0);
  EXPECT_TRUE(r.mute->speakers_muted());
  r.tell(Msg::Stopped);
  r.settle();
  EXPECT_EQ(r.dev->unmutes(), 1);
  EXPECT_FALSE(r.mute->speakers_muted());
}

TEST(SpeakerMute, AStopWithoutAStartRunsARestore) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.dev->set_mute("speakers", true));
  write_file(r.marker(), "korvane sound muted 1\noutput=speakers\n");
  r.tell(Msg::Stopped);
  r.settle();
  EXPECT_EQ(r.dev->unmutes(), 1);
  EXPECT_EQ(r.dev->default_output(), "speakers");
  EXPECT_FALSE(std::filesystem::exists(r.marker()));
}

TEST(SpeakerMute, AnOutputGoneIsDroppedButOneUnpluggedIsKeptAndTriedAgain) {
  {
    Rig r;
    r.start();
    r.tell(Msg::Started);
    r.settle();
    r.dev->remove_output("speakers");
    r.tell(Msg::Stopped);
    r.settle();
    EXPECT_EQ(r.count("INFO kr_audio::mute: sound: the output korvane muted is not there any more "
                      "(speakers)"),
              1);
    EXPECT_FALSE(std::filesystem::exists(r.marker()));
    EXPECT_FALSE(r.mute->speakers_muted());
    EXPECT_EQ(r.timeouts->load(), 0);
  }
  {
    Rig r;
    r.start();
    r.tell(Msg::Started);
    r.settle();
    r.dev->unplug_output("speakers", true);
    r.tell(Msg::Stopped);
    ASSERT_TRUE(eventually([&] { return r.count("could not be unmuted") == 1; }));
    EXPECT_NE(r.count("the sound output is not plugged in or not enabled"), 0);
    EXPECT_EQ(read_file(r.marker()), "korvane sound muted 1\noutput=speakers\n");
    EXPECT_TRUE(r.mute->speakers_muted());
    // Plugged in again, the next sending's end unmutes it.
    r.dev->unplug_output("speakers", false);
    r.tell(Msg::Stopped);
    r.settle();
    EXPECT_EQ(r.dev->default_output(), "speakers");
    EXPECT_FALSE(std::filesystem::exists(r.marker()));
  }
}

// An output that is unavailable when the sending ends (a monitor's sound while the monitor
// shows another computer) cannot be the default again, yet the send sink leaves the default all
// the same, so the computer is not left silent: another output plays meanwhile, or the one
// listed when there is no other, and it stays listed for the tries to come.
TEST(SpeakerMute, AnOutputUnavailableWhenSendingEndsLeavesTheDefaultOffTheSendSink) {
  struct Case {
    const char* name;
    bool other_output;
    std::string plays;
  };
  const Case cases[] = {{"another output there", true, "headphones"},
                        {"no other output", false, "speakers"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (!c.other_output) r.dev->remove_output("headphones");
    r.start();
    r.tell(Msg::Started);
    r.settle();
    ASSERT_EQ(r.dev->default_output(), kSend);
    r.dev->unplug_output("speakers", true);
    r.tell(Msg::Stopped);
    ASSERT_TRUE(eventually([&] { return r.count("could not be unmuted") == 1; }));
    EXPECT_EQ(r.dev->default_output(), c.plays);
    EXPECT_EQ(read_file(r.marker()), "korvane sound muted 1\noutput=speakers\n");
  }
}

TEST(SpeakerMute, AnUnmuteThatFailsIsTriedTenTimesThreeSecondsApartThenLeftToTheMarker) {
  Rig r;
  r.start();
  r.tell(Msg::Started);
  r.settle();
  r.dev->fail_set_mute(-1);
  r.tell(Msg::Stopped);
  ASSERT_TRUE(eventually([&] { return r.count("could not be unmuted") == 1; }));
  EXPECT_EQ(r.dev->unmutes(), kRestoreTries);
  // Nine waits between ten tries: the warning comes 27 s after the sending ended.
  EXPECT_EQ(r.timeouts->load(), 9);
  EXPECT_EQ(r.clock_ms->load(), 27'000);
  EXPECT_EQ(r.count("WARNING kr_audio::mute: sound: this computer's speakers could not be unmuted "
                    "(the sound output's mute cannot be set: the sim refused (0x80004005)); they "
                    "are written down in " +
                    r.marker().string() +
                    ", and unmuted when korvaned next starts or next sends this computer's sound"),
            1);
  EXPECT_EQ(read_file(r.marker()), "korvane sound muted 1\noutput=speakers\n");
  EXPECT_TRUE(r.mute->speakers_muted());
  // No eleventh try while nothing is sent.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.dev->unmutes(), kRestoreTries);
}

TEST(SpeakerMute, AMarkerThatCannotBeWrittenLeavesTheSpeakersPlaying) {
  Rig r;
  r.start();
  // A read-only folder stops every user but root; a folder in the temporary file's place stops
  // root too.
  std::filesystem::create_directory(r.data.path() / "sound-muted.new");
  ::chmod(r.data.path().c_str(), 0500);
  r.tell(Msg::Started);
  r.settle();
  ::chmod(r.data.path().c_str(), 0700);
  EXPECT_FALSE(r.mute->speakers_muted());
  EXPECT_EQ(r.dev->mutes(), 0);
  EXPECT_EQ(r.dev->default_output(), "speakers");
  EXPECT_EQ(
      r.count("WARNING kr_audio::mute: sound: this computer's speakers keep playing while its "
              "sound is sent: the speakers could not be written down in " +
              r.marker().string() + ", so they are not muted: "),
      1);
}

TEST(SpeakerMute, ADefaultOutputWithALineBreakInItsNameIsNotMuted) {
  Rig r;
  r.start();
  r.dev->add_output("odd\nname");
  r.dev->set_default_output("odd\nname");
  r.tell(Msg::Started);
  r.settle();
  EXPECT_EQ(r.dev->mutes(), 0);
  EXPECT_EQ(r.count("sound: this computer's speakers keep playing while its sound is sent: the "
                    "sound server names no default output that can be written down "
                    "(\"odd\\nname\")"),
            1);
}

TEST(SpeakerMute, OwnSoundCapturesAreGuardedAndMicrophonesAreNot) {
  Rig r;
  r.start();
  SoundSystem sound(r.dev, OpenRegistry::process(), r.mute);
  {
    auto mic = sound.start_capture(true, [](std::vector<std::int16_t>) {});
    ASSERT_TRUE(mic);
    r.settle();
    EXPECT_FALSE(sound.speakers_muted());
  }
  auto own = sound.start_capture(false, [](std::vector<std::int16_t>) {});
  ASSERT_TRUE(own);
  r.settle();
  EXPECT_TRUE(sound.speakers_muted());
  // Letting the capture go tells the speakers to play again; the speakers thread may carry it
  // out before this thread looks, so only its end is checked.
  own->reset();
  ASSERT_TRUE(eventually([&] { return !sound.mute_pending() && !sound.speakers_muted(); }));
  EXPECT_EQ(r.dev->default_output(), "speakers");
  // The captures' threads run on their own: both must have opened their stream and let it go
  // before the test ends, or one still opening would log into a process that is exiting.
  for (std::size_t n : {1u, 2u}) {
    auto stream = r.dev->wait_stream(n, 60s);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(eventually([&] { return !stream->alive(); }, 60s));
  }
}

}  // namespace
}  // namespace kr_audio::mute_test
