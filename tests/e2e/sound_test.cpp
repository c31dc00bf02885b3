// Sound between two korvaneds, each computer with a sound server of its own: beta asks for
// alpha's sound alone (the local API's sound-only, which no korvane command sends) and a tone
// played on alpha comes out of beta's output while alpha's speakers stay silent, the send sink
// standing in for them as the default until the sound stops, a crash is repaired at the next
// start, or korvaned stops; beta's buffer is as deep as its mode asks; beta's microphone, lent
// with it, arrives on alpha as "Korvane Microphone" and goes with sound-stop; alpha without a
// sound server fails beta's sound with its own reason.

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "kr_test/computer.hpp"
#include "kr_test/status_line.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/tone.hpp"

namespace korvane_e2e {
namespace {

constexpr const char* kSoundOnlyAlpha = R"({"op":"sound-only","from":"alpha"})";
constexpr const char* kChosen =
    R"("body":{"kind":"done","message":"alpha's sound comes to the headset here; keyboard and )"
    R"(mouse stay where they are"})";

// The answer line of `c`'s korvaned to `body` holds `part`.
testing::AssertionResult answers(const Computer& c, const std::string& body,
                                 const std::string& part) {
  const std::string answer = c.ask(body);
  if (answer.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << body << " was answered: " << answer;
}

// Waits until `c`'s sound server lists a source described `description`, or no longer does.
bool source_listed(Computer& c, const std::string& description, bool listed) {
  return comes_true([&] {
    return (c.sound().source_descriptions().find("Description: " + description + "\n") !=
            std::string::npos) == listed;
  });
}

// The marker of `c`'s speakers muted while its sound is sent.
std::filesystem::path marker(const Computer& c) {
  return c.home().data() / "sound-muted";
}

// Beta asks for alpha's sound alone and plays it; alpha's send sink has taken the default from
// its speakers, and its marker names them.
void send_alphas_sound(TwoComputers& net) {
  ASSERT_TRUE(answers(net.beta, kSoundOnlyAlpha, kChosen)) << net.logs();
  std::string last;
  ASSERT_TRUE(net.beta.korvane_until({"status"}, "\nSound: alpha's sound plays here\n", last))
      << last << net.logs();
  ASSERT_TRUE(comes_true([&] { return net.alpha.sound().default_sink() == "korvane_send"; }))
      << net.alpha.sound().default_sink() << net.logs();
  EXPECT_TRUE(std::filesystem::exists(marker(net.alpha)));
}

// Beta plays alpha's sound from a buffer `depth_ms` deep, which takes frame after frame; it
// grows beyond that only after running dry, never below it.
void buffer_plays(TwoComputers& net, std::uint32_t depth_ms) {
  std::optional<kr_api::SoundDelay> first;
  ASSERT_TRUE(comes_true([&] {
    first = kr_test::status_of(net.beta).latency.sound;
    return first && first->wanted_ms == depth_ms && first->frames > 0;
  })) << (first ? first->wanted_ms : 0)
      << net.logs();
  EXPECT_EQ(first->from, "alpha");
  if (first->dry == 0) {
    EXPECT_EQ(first->depth_ms, depth_ms);
  } else {
    EXPECT_GE(first->depth_ms, depth_ms);
  }
  EXPECT_TRUE(comes_true([&] {
    const auto later = kr_test::status_of(net.beta).latency.sound;
    return later && later->frames > first->frames;
  })) << net.logs();
  EXPECT_FALSE(kr_test::status_of(net.beta).latency.sound_sent);
}

// Both computers with a sound server each, paired, and alpha's sound playing on beta.
void alpha_sends_to_beta(TwoComputers& net) {
  net.alpha.use_sound_server();
  net.beta.use_sound_server();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  ASSERT_NO_FATAL_FAILURE(send_alphas_sound(net));
}

class Sound : public Desk {};

TEST_F(Sound, AlphasToneOnBetaWithAlphasSpeakersSilentTheBufferPerModeAndAllBackAtSoundStop) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(alpha_sends_to_beta(net));
  auto& alpha_sound = net.alpha.sound();

  kr_test::TempDir tmp;
  const auto tone = tmp.path() / "tone.wav";
  ASSERT_TRUE(kr_test::make_tone(tone, 48000, 2, 3, 997));
  // Longer than the tone: on a loaded machine it may arrive late; the silence around it is left
  // out of the measurement.
  const auto on_beta = tmp.path() / "beta.raw";
  net.beta.sound().record("out48.monitor", on_beta, 6);
  ASSERT_TRUE(net.beta.sound().recording());
  // Alpha's own speakers while the tone plays there: as long as beta's recording, since the
  // recorder's own start may take seconds of it on a loaded machine.
  const auto on_alpha = tmp.path() / "alpha.raw";
  alpha_sound.record("out48.monitor", on_alpha, 6);
  ASSERT_TRUE(alpha_sound.recording());
  bool played = false;
  std::thread player([&] { played = alpha_sound.play("@DEFAULT_SINK@", tone); });
  // The player's stream (paplay is pacat by another name) plays on the send sink, not on the
  // speakers.
  // Read once, while it plays: on a loaded machine the short tone may be over by a second look.
  std::vector<std::string> playing_on;
  EXPECT_TRUE(comes_true([&] {
    playing_on = alpha_sound.sinks_of("pacat");
    return !playing_on.empty();
  }));
  EXPECT_EQ(playing_on, std::vector<std::string>{"korvane_send"});

  // Alpha says its speakers are muted and where its sound goes; beta how deep its buffer is.
  const auto alpha = kr_test::status_of(net.alpha);
  EXPECT_TRUE(alpha.audio.muted_here);
  ASSERT_TRUE(alpha.latency.sound_sent) << net.logs();
  EXPECT_EQ(alpha.latency.sound_sent->to, "beta");
  EXPECT_EQ(alpha.latency.sound_sent->asked_ms, std::nullopt);
  EXPECT_FALSE(alpha.latency.sound);
  EXPECT_NO_FATAL_FAILURE(buffer_plays(net, 40));

  player.join();
  EXPECT_TRUE(played);
  net.beta.sound().wait_recording();
  alpha_sound.wait_recording();
  EXPECT_NEAR(kr_test::peak_hz(on_beta, 1), 997.0, 2.0)
      << std::filesystem::file_size(on_beta) << " bytes recorded" << net.logs();
  // A second or more of alpha's speakers recorded, every sample silent.
  EXPECT_GE(std::filesystem::file_size(on_alpha), 96'000u);
  EXPECT_EQ(kr_test::loudest_sample(on_alpha), 0);

  // Game mode: beta plays alpha's sound again, from a buffer of 20 ms.
  const auto game = net.beta.korvane({"game", "on"});
  ASSERT_EQ(game.status, 0) << game.out << game.err;
  EXPECT_NO_FATAL_FAILURE(buffer_plays(net, 20));

  // Once the sound stops, alpha's speakers are the default again and nothing is left.
  ASSERT_TRUE(answers(net.beta, R"({"op":"sound-stop"})",
                      R"("message":"alpha's sound no longer comes to the headset; this )"
                      R"(computer's own plays"})"))
      << net.logs();
  EXPECT_TRUE(comes_true([&] { return alpha_sound.default_sink() == "out48"; }))
      << alpha_sound.default_sink() << net.logs();
  EXPECT_TRUE(comes_true([&] { return !alpha_sound.has_sink("korvane_send"); })) << net.logs();
  EXPECT_FALSE(std::filesystem::exists(marker(net.alpha)));
  const auto after = kr_test::status_of(net.alpha);
  EXPECT_FALSE(after.audio.muted_here);
  EXPECT_FALSE(after.latency.sound_sent);
}

TEST_F(Sound, SpeakersLeftSilencedByAKilledKorvanedComeBackAtItsStartAndAStopLeavesNoneSilenced) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(alpha_sends_to_beta(net));
  auto& alpha_sound = net.alpha.sound();
  EXPECT_EQ(kr_test::read_file(marker(net.alpha)), "korvane sound muted 1\noutput=out48\n");

  // Killed while its sound is sent: the send sink stays the default and the marker stays.
  const auto killed = korvaned_pids(net.alpha);
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(::kill(killed[0], SIGKILL), 0);
  (void)net.alpha.korvaned_exit();
  EXPECT_TRUE(korvaned_pids(net.alpha).empty());
  EXPECT_EQ(alpha_sound.default_sink(), "korvane_send");
  EXPECT_TRUE(std::filesystem::exists(marker(net.alpha)));
  // Beta no longer asks for alpha's sound, so that alpha's start alone acts on its speakers.
  ASSERT_TRUE(answers(net.beta, R"({"op":"sound-stop"})", R"("kind":"done")")) << net.logs();

  // The next start puts the speakers back as the default and leaves nothing behind.
  const std::string alpha_up = "INFO link up: alpha";
  const int ups = log_count(net.beta, alpha_up);
  ASSERT_TRUE(net.alpha.restart_korvaned()) << net.logs();
  EXPECT_TRUE(log_says(net.alpha, "INFO sound: this computer's speakers play again")) << net.logs();
  EXPECT_EQ(alpha_sound.default_sink(), "out48");
  EXPECT_FALSE(alpha_sound.has_sink("korvane_send"));
  EXPECT_FALSE(std::filesystem::exists(marker(net.alpha)));
  EXPECT_FALSE(kr_test::status_of(net.alpha).audio.muted_here);

  // Stopped while its sound is sent again: it ends well, its speakers the default once more.
  // Beta keeps its connection to the killed korvaned until it has heard nothing on it for some
  // seconds, and lists alpha online meanwhile: a sound asked for on it is lost with it. The sound
  // is asked for once the new korvaned's connection has taken its place.
  ASSERT_TRUE(log_says(net.beta, alpha_up, ups + 1)) << net.logs();
  std::string last;
  ASSERT_TRUE(korvaned_test::lists_online(net.beta.daemon(), "alpha", last)) << last << net.logs();
  ASSERT_NO_FATAL_FAILURE(send_alphas_sound(net));
  const std::string muted =
      "INFO sound: this computer's speakers are muted while its sound is sent";
  EXPECT_TRUE(log_says(net.alpha, muted, 2)) << net.logs();
  ASSERT_TRUE(answers(net.alpha, R"({"op":"stop"})", R"("kind":"done")")) << net.logs();
  EXPECT_EQ(net.alpha.korvaned_exit(), 0) << net.logs();
  EXPECT_EQ(alpha_sound.default_sink(), "out48");
  EXPECT_FALSE(std::filesystem::exists(marker(net.alpha)));
  EXPECT_EQ(net.alpha.log().find("was not put back within"), std::string::npos) << net.logs();
}

TEST_F(Sound, BetasLentMicrophoneIsKorvaneMicrophoneOnAlphaUntilTheSoundStops) {
  TwoComputers& net = desk();
  net.alpha.use_sound_server();
  net.beta.use_sound_server();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net, "", "[audio]\nmic = true\n"));
  // Beta's microphone: a source over a sink that a 440 Hz tone plays into.
  auto& beta_sound = net.beta.sound();
  ASSERT_EQ(
      beta_sound.pactl("load-module module-null-sink sink_name=voice rate=48000 channels=1").status,
      0);
  ASSERT_EQ(beta_sound
                .pactl("load-module module-remap-source master=voice.monitor "
                       "source_name=headset_mic source_properties=device.description=Headset")
                .status,
            0);
  ASSERT_EQ(beta_sound.pactl("set-default-source headset_mic").status, 0);
  ASSERT_EQ(beta_sound.pactl("load-module module-sine sink=voice frequency=440").status, 0);

  ASSERT_TRUE(answers(net.beta, kSoundOnlyAlpha, kChosen)) << net.logs();
  std::string last;
  ASSERT_TRUE(net.alpha.korvane_until(
      {"status"}, "\nSound: plays on beta; its microphone is \"Korvane Microphone\" here\n", last))
      << last << net.logs();
  auto& alpha_sound = net.alpha.sound();
  ASSERT_TRUE(source_listed(net.alpha, "Korvane Microphone", true))
      << alpha_sound.source_descriptions() << net.logs();

  kr_test::TempDir tmp;
  const auto recorded = tmp.path() / "alpha-mic.raw";
  alpha_sound.record("korvane_microphone", recorded, 4);
  ASSERT_TRUE(alpha_sound.recording());
  alpha_sound.wait_recording();
  EXPECT_NEAR(kr_test::peak_hz(recorded, 1), 440.0, 2.0)
      << std::filesystem::file_size(recorded) << " bytes recorded" << net.logs();

  ASSERT_TRUE(answers(net.beta, R"({"op":"sound-stop"})",
                      R"("message":"alpha's sound no longer comes to the headset; this )"
                      R"(computer's own plays"})"))
      << net.logs();
  EXPECT_TRUE(source_listed(net.alpha, "Korvane Microphone", false))
      << alpha_sound.source_descriptions() << net.logs();
}

TEST_F(Sound, AlphaWithoutASoundServerFailsBetasSoundWithItsReason) {
  TwoComputers& net = desk();
  net.alpha.use_sound_server(false);
  net.beta.use_sound_server();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(answers(net.beta, kSoundOnlyAlpha, kChosen)) << net.logs();
  std::string last;
  ASSERT_TRUE(net.beta.korvane_until({"status"},
                                     "\nProblems, newest first:\n  - sound alone from alpha "
                                     "ended: alpha: this computer has no sound output\n",
                                     last))
      << last << net.logs();
  // Alpha waits 5 s for a sound device before it gives up: not sooner, and not much later by
  // its own clock (the commands around it may take long on a loaded machine).
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 5s);
  const auto started = log_time(net.alpha, "INFO sound: this computer's sound goes to beta");
  const auto gave_up = log_time(net.alpha, "WARN sound: no sound device for 5 s");
  ASSERT_TRUE(started && gave_up) << net.logs();
  EXPECT_GE(*gave_up - *started, 5s) << net.logs();
  EXPECT_LT(*gave_up - *started, 15s) << net.logs();
}

}  // namespace
}  // namespace korvane_e2e
