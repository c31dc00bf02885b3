// Sound between two korvaneds, each computer with a sound server of its own: beta asks for
// alpha's sound alone (the local API's sound-only, which no korvane command sends) and a tone
// played on alpha comes out of beta's output; beta's microphone, lent with it, arrives on alpha
// as "Korvane Microphone" and goes with sound-stop; alpha without a sound server fails beta's
// sound with its own reason.

#include <gtest/gtest.h>

#include "kr_test/computer.hpp"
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

class Sound : public Desk {};

TEST_F(Sound, AToneOnAlphaPlaysOnBetaWhichAskedForAlphasSoundAlone) {
  TwoComputers& net = desk();
  net.alpha.use_sound_server();
  net.beta.use_sound_server();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  ASSERT_TRUE(answers(net.beta, kSoundOnlyAlpha, kChosen)) << net.logs();
  std::string last;
  ASSERT_TRUE(net.beta.korvane_until({"status"}, "\nSound: alpha's sound plays here\n", last))
      << last << net.logs();

  kr_test::TempDir tmp;
  const auto tone = tmp.path() / "tone.wav";
  ASSERT_TRUE(kr_test::make_tone(tone, 48000, 2, 3, 997));
  const auto recorded = tmp.path() / "beta.raw";
  // Longer than the tone: on a loaded machine it may arrive late; the silence around it is left
  // out of the measurement.
  // Alpha's speakers are muted while its sound goes to beta: its own sink takes the default,
  // and the tone played on the default goes there.
  ASSERT_TRUE(comes_true([&] { return net.alpha.sound().default_sink() == "korvane_send"; }))
      << net.alpha.sound().default_sink() << net.logs();
  net.beta.sound().record("out48.monitor", recorded, 6);
  ASSERT_TRUE(net.beta.sound().recording());
  ASSERT_TRUE(net.alpha.sound().play("@DEFAULT_SINK@", tone));
  net.beta.sound().wait_recording();
  EXPECT_NEAR(kr_test::peak_hz(recorded, 1), 997.0, 2.0)
      << std::filesystem::file_size(recorded) << " bytes recorded" << net.logs();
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
  // Alpha waits 5 s for a sound device before it gives up: not sooner, and not much later.
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 15s) << net.logs();
}

}  // namespace
}  // namespace korvane_e2e
