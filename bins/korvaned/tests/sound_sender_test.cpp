#include <gtest/gtest.h>

#include <vector>

#include "engine/ports/sim/sim_sound.hpp"
#include "engine/sound/peer_gain.hpp"
#include "engine/sound/sound_sender.hpp"
#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine {
namespace {

using testing::RecordingLink;
using testing::seat;

TEST(SoundSender, FramesAreNumberedFromOneAndStampedFromTheSendersMaking) {
  auto clock = std::make_shared<kr_rt::ManualClock>(5000);
  auto link = std::make_shared<RecordingLink>();
  auto sender = std::make_shared<sound::SoundSender>(clock, link, 0x1'0000'0007ULL, seat(2), false);
  const std::vector<std::int16_t> samples(480, 3);
  sender->send_frame(samples, true);
  clock->advance(10);
  sender->send_frame(samples, false);
  ASSERT_EQ(link->audio.size(), 2U);
  const auto& [to, first] = link->audio[0];
  EXPECT_EQ(to, seat(2));
  EXPECT_EQ(first.seq, 1U);
  EXPECT_EQ(first.sent_us, 0U);
  // The low 32 bits of the epoch travel with every frame.
  EXPECT_EQ(first.stream, 7U);
  EXPECT_TRUE(first.mono);
  EXPECT_EQ(first.samples, samples);
  EXPECT_EQ(link->audio[1].second.seq, 2U);
  EXPECT_EQ(link->audio[1].second.sent_us, 10000U);
  EXPECT_FALSE(link->audio[1].second.mono);
}

TEST(SoundSender, ARefusedFrameIsLostAndTheNextGoesWithTheNextNumber) {
  auto clock = std::make_shared<kr_rt::ManualClock>(0);
  auto link = std::make_shared<RecordingLink>();
  sound::SoundSender sender(clock, link, 4, seat(2), true);
  const std::vector<std::int16_t> samples(960, -5);
  link->refuse_audio =
      kr_link::LinkError::with_seat(kr_link::LinkError::Kind::NotConnected, seat(2));
  sender.send_frame(samples, false);
  sender.send_frame(samples, false);
  EXPECT_TRUE(link->audio.empty());
  link->refuse_audio.reset();
  sender.send_frame(samples, false);
  ASSERT_EQ(link->audio.size(), 1U);
  EXPECT_EQ(link->audio[0].second.seq, 3U);
  EXPECT_EQ(sender.frames(), 3U);
}

TEST(SoundSender, TheSimCaptureHandsItsFramesToTheSender) {
  auto clock = std::make_shared<kr_rt::ManualClock>(0);
  auto link = std::make_shared<RecordingLink>();
  sim::SimSound backend;
  auto started = backend.start_capture(
      CaptureKind::OwnSound, std::make_shared<sound::SoundSender>(clock, link, 9, seat(3), false));
  ASSERT_TRUE(started.ok());
  EXPECT_TRUE(backend.mute_pending());
  const std::vector<std::int16_t> samples(960, 1);
  backend.captures.back().sink->send_frame(samples, false);
  ASSERT_EQ(link->audio.size(), 1U);
  EXPECT_EQ(link->audio[0].second.seq, 1U);
  // Dropping the handle ends the capture.
  (*started).reset();
  EXPECT_FALSE(backend.mute_pending());
  EXPECT_FALSE(backend.captures.back().device->is_held());
  backend.capture_fails = "device busy";
  auto failed = backend.start_capture(CaptureKind::OwnSound, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "device busy");
}

TEST(PeerGain, VolumeIsSquaredRoundedAndClamped) {
  struct Case {
    std::uint8_t volume;
    bool muted;
    std::int16_t in;
    std::int16_t out;
  };
  const Case cases[] = {
      {50, false, 1000, 250},     {100, false, 1000, 1000}, {100, false, -32768, -32768},
      {200, false, 32767, 32767}, {0, false, 1000, 0},      {80, true, 1000, 0},
      {50, false, 2, 1},          {50, false, -2, -1},      {50, false, 6, 2},
      {50, false, -32768, -8192},
  };
  for (const Case& c : cases) {
    const float gain = sound::peer_gain(kr_core::PeerSound{c.volume, c.muted});
    const std::vector<std::int16_t> in{c.in};
    const auto out = sound::apply_gain(in, gain);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0], c.out) << int(c.volume) << " " << c.in;
  }
  EXPECT_TRUE(sound::apply_gain({}, 0.25F).empty());
}

}  // namespace
}  // namespace korvaned::engine
