// The engine's sound system over kr-audio: captured frames reach the engine's frame sink with
// their channel kind, this computer's own sound mutes the speakers while it is captured, pushed
// frames reach the playback's buffer, and a lent microphone can be taken here.

#include "daemon/sound_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "kr_audio/convert.hpp"
#include "kr_sys/sim/sound.hpp"
#include "kr_test/eventually.hpp"
#include "kr_test/temp_dir.hpp"

namespace korvaned::daemon {
namespace {

using namespace std::chrono_literals;

struct RecordingFrameSink final : engine::FrameSink {
  std::mutex mu;
  std::vector<std::pair<std::size_t, bool>> frames;  // size, mono
  void send_frame(std::span<const std::int16_t> samples, bool mono) override {
    std::lock_guard g(mu);
    frames.emplace_back(samples.size(), mono);
  }
};

// Waits until the speakers thread carried out what it was told.
bool settles(engine::SoundBackend& backend) {
  return kr_test::eventually([&] { return !backend.mute_pending(); });
}

std::vector<std::uint8_t> floats_as_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n * sizeof(float));
  for (std::size_t i = 0; i < n; ++i) {
    kr_audio::from_float(kr_sys::SampleType::F32, 0.25f, std::span(out).subspan(i * 4, 4));
  }
  return out;
}

TEST(SoundBackend, CapturesReachTheEngineWithTheirChannelKind) {
  kr_test::TempDir data{"kr-backend"};
  auto devices = std::make_shared<kr_sys::sim::SimSoundDevices>();
  auto backend = make_sound_backend(devices, kr_audio::SpeakerMute::start(data.path(), devices));
  ASSERT_TRUE(settles(*backend));
  for (const auto kind : {engine::CaptureKind::Microphone, engine::CaptureKind::OwnSound}) {
    auto sink = std::make_shared<RecordingFrameSink>();
    auto capture = backend->start_capture(kind, sink);
    ASSERT_TRUE(capture.ok());
    ASSERT_TRUE(settles(*backend));
    EXPECT_EQ(backend->speakers_muted(), kind == engine::CaptureKind::OwnSound);
    const bool mic = kind == engine::CaptureKind::Microphone;
    auto stream = devices->wait_stream(mic ? 1 : 2, 5s);
    ASSERT_TRUE(stream);
    // 30 ms of the device's sound in its own channel count.
    ASSERT_TRUE(stream->feed(floats_as_bytes(1'440 * stream->format().channels)));
    {
      std::lock_guard g(sink->mu);
      // The resampler keeps the last frame back until more comes.
      ASSERT_EQ(sink->frames.size(), 2u);
      for (const auto& [size, mono] : sink->frames) {
        EXPECT_EQ(size, mic ? kr_audio::kMonoFrame : kr_audio::kStereoFrame);
        EXPECT_EQ(mono, mic);
      }
    }
    EXPECT_EQ((*capture)->asked_ms(), std::nullopt);
    EXPECT_EQ((*capture)->check_open(), std::nullopt);
    capture->reset();
    ASSERT_TRUE(settles(*backend));
    EXPECT_FALSE(backend->speakers_muted());
  }
  EXPECT_EQ(devices->mutes(), 1);
  EXPECT_EQ(devices->unmutes(), 1);
}

TEST(SoundBackend, PlaybacksTakeFramesAndALentMicrophoneIsWelcome) {
  auto devices = std::make_shared<kr_sys::sim::SimSoundDevices>();
  auto backend = make_sound_backend(devices);
  EXPECT_EQ(backend->mic_unsupported(true, true), std::nullopt);
  auto peer = backend->start_playback(engine::PlaybackKind::PeerSound, 1);
  auto mic = backend->start_playback(engine::PlaybackKind::Microphone, 1);
  ASSERT_TRUE(peer.ok() && mic.ok());
  const std::vector<std::int16_t> stereo(kr_audio::kStereoFrame, 100);
  const std::vector<std::int16_t> mono(kr_audio::kMonoFrame, 100);
  (*peer)->push(1, 10'000, stereo);
  (*mic)->push(1, 10'000, mono);
  (*mic)->push(2, 20'000, stereo);  // the wrong size for a microphone: not taken
  EXPECT_EQ((*peer)->stats().frames, 1u);
  EXPECT_EQ((*mic)->stats().frames, 1u);
  EXPECT_EQ(backend->speakers_muted(), false);
  // Both sound threads let their devices go once their playbacks end.
  peer->reset();
  mic->reset();
  for (std::size_t n = 1; n <= 2; ++n) {
    auto s = devices->wait_stream(n, 5s);
    ASSERT_TRUE(s);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (s->alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(s->alive());
  }
}

}  // namespace
}  // namespace korvaned::daemon
