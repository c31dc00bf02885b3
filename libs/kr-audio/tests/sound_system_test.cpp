// The sound system over scripted devices: every sample type it converts, in any rate and channel
// count, the ones it refuses, devices that are missing, fail or stop being the default, and the
// virtual microphone that lent microphones play into.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include "kr_audio/sound_system.hpp"
#include "kr_sys/sim/sound.hpp"
#include "kr_test/eventually.hpp"
#include "kr_test/log_capture.hpp"

namespace kr_audio {
namespace {

using namespace std::chrono_literals;
using kr_link::testing::LogCapture;
using kr_sys::DeviceFormat;
using kr_sys::sim::SimSoundDevices;

using kr_test::eventually;

bool has_line(const LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::uint8_t> device_bytes(const DeviceFormat& f, const std::vector<float>& samples) {
  const std::size_t b = sample_bytes(f.type);
  std::vector<std::uint8_t> out(samples.size() * b);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    from_float(f.type, samples[i], std::span(out).subspan(i * b, b));
  }
  return out;
}

std::vector<float> device_floats(const DeviceFormat& f, const std::vector<std::uint8_t>& bytes) {
  const std::size_t b = sample_bytes(f.type);
  std::vector<float> out(bytes.size() / b);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = to_float(f.type, std::span(bytes).subspan(i * b, b));
  }
  return out;
}

class SimSound : public testing::Test {
 protected:
  LogCapture log;
  std::shared_ptr<SimSoundDevices> devices = std::make_shared<SimSoundDevices>();
  SoundSystem sound{devices};
};

struct FormatCase {
  kr_sys::SampleType type;
  std::uint32_t rate;
  std::uint16_t channels;
};

// Another computer's sound, a steady half-scale level in both channels, comes out of every
// device format at that level in its front channels.
TEST_F(SimSound, PlaybackWritesEveryConvertedSampleType) {
  const FormatCase cases[] = {
      {kr_sys::SampleType::I16, 44'100, 2}, {kr_sys::SampleType::U8, 48'000, 1},
      {kr_sys::SampleType::F64, 96'000, 6}, {kr_sys::SampleType::I32, 22'050, 8},
      {kr_sys::SampleType::U16, 48'000, 2}, {kr_sys::SampleType::F32, 48'000, 2}};
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sample_type_name(c.type)) + " " + std::to_string(c.channels));
    devices->set_output(DeviceFormat{"Out", c.rate, c.channels, c.type});
    auto sink = sound.start_playback(false, 0);
    ASSERT_TRUE(sink.ok());
    auto stream = devices->wait_stream(++n, 5s);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->format().channels, c.channels);
    const std::vector<std::int16_t> frame(kStereoFrame, 16'384);
    // The buffer's depth before the first pull, then a frame for each pull.
    for (std::uint32_t seq = 1; seq <= 4; ++seq) (*sink)->push(seq, seq * 10'000ull, frame);
    // Past the buffer's start and the resampler's filter, the level holds.
    std::vector<float> got;
    for (std::uint32_t i = 0; i < 5; ++i) {
      (*sink)->push(5 + i, (5 + i) * 10'000ull, frame);
      auto bytes = stream->pull(c.rate / 100);
      ASSERT_TRUE(bytes);
      ASSERT_EQ(bytes->size(), c.rate / 100 * c.channels * sample_bytes(c.type));
      got = device_floats(stream->format(), *bytes);
    }
    const float tolerance = c.type == kr_sys::SampleType::U8 ? 0.02f : 0.002f;
    EXPECT_NEAR(got[got.size() / 2 / c.channels * c.channels], 0.5f, tolerance);
    EXPECT_TRUE(has_line(log, "sound: playing on Out at " + std::to_string(c.rate) + " Hz, " +
                                  std::to_string(c.channels) + " channels, " +
                                  std::string(sample_type_name(c.type))));
  }
}

TEST_F(SimSound, SampleTypesThatAreNotConvertedAreRefused) {
  const std::pair<kr_sys::SampleType, const char*> cases[] = {{kr_sys::SampleType::I24, "I24"},
                                                              {kr_sys::SampleType::U32, "U32"},
                                                              {kr_sys::SampleType::DsdU8, "DsdU8"}};
  for (const auto& [type, name] : cases) {
    devices->set_output(DeviceFormat{"Out", 48'000, 2, type});
    devices->set_microphone(DeviceFormat{"Mic", 48'000, 1, type});
    auto sink = sound.start_playback(false, 0);
    auto mic = sound.start_capture(true, [](std::vector<std::int16_t>) {});
    ASSERT_TRUE(sink.ok() && mic.ok());
    EXPECT_TRUE(eventually([&] {
      return has_line(log, std::string("sound: the sound device takes samples as ") + name +
                               ", which korvane does not write; trying again") &&
             has_line(log, std::string("sound: the sound device gives samples as ") + name +
                               ", which korvane does not read; trying again");
    })) << name;
  }
}

// A device's buffers of any format become whole frames: stereo for this computer's sound, mono
// for the microphone, at the wire's rate.
TEST_F(SimSound, CaptureReadsEveryConvertedSampleType) {
  struct Case {
    bool microphone;
    FormatCase format;
    std::size_t frame;
  };
  const Case cases[] = {{false, {kr_sys::SampleType::I16, 44'100, 2}, kStereoFrame},
                        {true, {kr_sys::SampleType::F32, 96'000, 4}, kMonoFrame},
                        {false, {kr_sys::SampleType::U8, 48'000, 6}, kStereoFrame},
                        {true, {kr_sys::SampleType::F64, 16'000, 1}, kMonoFrame}};
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(sample_type_name(c.format.type));
    const DeviceFormat f{"Dev", c.format.rate, c.format.channels, c.format.type};
    if (c.microphone) {
      devices->set_microphone(f);
    } else {
      devices->set_output(f);
    }
    std::mutex mu;
    std::vector<std::vector<std::int16_t>> frames;
    auto capture = sound.start_capture(c.microphone, [&](std::vector<std::int16_t> fr) {
      std::lock_guard g(mu);
      frames.push_back(std::move(fr));
    });
    ASSERT_TRUE(capture.ok());
    EXPECT_EQ(sound.capture_running(), !c.microphone);
    auto stream = devices->wait_stream(++n, 5s);
    ASSERT_TRUE(stream);
    // 100 ms of a 1 kHz tone at half scale in the front channels.
    std::vector<float> samples;
    for (std::uint32_t i = 0; i < c.format.rate / 10; ++i) {
      const float v =
          0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / c.format.rate));
      for (std::uint16_t ch = 0; ch < c.format.channels; ++ch) samples.push_back(ch < 2 ? v : 0.0f);
    }
    ASSERT_TRUE(stream->feed(device_bytes(f, samples), 0));
    {
      // Not held past the frames: the stream's lock is taken before it whenever a buffer is fed.
      std::lock_guard g(mu);
      ASSERT_GE(frames.size(), 8u);
      for (const auto& fr : frames) EXPECT_EQ(fr.size(), c.frame);
      const auto& last = frames[7];
      const auto peak = *std::max_element(last.begin(), last.end());
      EXPECT_GT(peak, 12'000);
      EXPECT_LT(peak, 20'000);
    }
    capture->reset();
    EXPECT_FALSE(sound.capture_running());
    EXPECT_TRUE(eventually([&] { return !stream->alive(); }));
  }
}

TEST_F(SimSound, AMissingOutputIsWaitedForAndSaidOnce) {
  devices->set_output(std::nullopt);
  auto sink = sound.start_playback(false, 0);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(eventually([&] { return (*sink)->note().has_value(); }));
  EXPECT_EQ((*sink)->note(), "this computer has no sound output");
  ASSERT_TRUE(eventually([&] { return devices->opens() >= 2; }));
  devices->set_output(DeviceFormat{"Out", 48'000, 2, kr_sys::SampleType::F32});
  ASSERT_TRUE(devices->wait_stream(1, 5s));
  EXPECT_TRUE(eventually([&] {
    return has_line(
        log, "sound: a device is there again (it waited: this computer has no sound output)");
  }));
  std::size_t waiting = 0;
  for (const auto& l : log.lines()) waiting += l.find("; waiting for one") != std::string::npos;
  EXPECT_EQ(waiting, 1u);
  EXPECT_EQ((*sink)->note(), std::nullopt);
  EXPECT_EQ((*sink)->check_open(), std::nullopt);
}

TEST_F(SimSound, AStreamFaultReopensAndADefaultThatMovedReopens) {
  auto sink = sound.start_playback(false, 0);
  ASSERT_TRUE(sink.ok());
  auto first = devices->wait_stream(1, 5s);
  ASSERT_TRUE(first);
  // Only logged: the stream goes on.
  ASSERT_TRUE(first->fault(11));
  ASSERT_TRUE(first->fault(1, "moved"));
  EXPECT_TRUE(eventually([&] { return has_line(log, "sound: moved"); }));
  EXPECT_TRUE(first->alive());
  // The device went away: opened again.
  ASSERT_TRUE(first->fault(2));
  auto second = devices->wait_stream(2, 5s);
  ASSERT_TRUE(second);
  EXPECT_FALSE(first->alive());
  EXPECT_TRUE(
      has_line(log,
               "sound: sound playback stopped: The requested audio device is not available. "
               "It may have been disconnected.; trying again"));
  // Another default output: the stream on the old one is let go and a new one opened.
  devices->set_default_moved(true);
  auto third = devices->wait_stream(3, 5s);
  ASSERT_TRUE(third);
  EXPECT_FALSE(second->alive());
  EXPECT_TRUE(has_line(log, "the default is another device now"));
  EXPECT_EQ((*sink)->check_open(), std::nullopt);
}

TEST_F(SimSound, ALentMicrophonePlaysMonoIntoTheVirtualMicrophoneWhileOneIsLent) {
  auto first = sound.start_playback(true, 0);
  ASSERT_TRUE(first.ok());
  auto a = devices->wait_stream(1, 5s);
  auto second = sound.start_playback(true, 0);
  ASSERT_TRUE(second.ok());
  auto b = devices->wait_stream(2, 5s);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(devices->virtual_microphone());
  EXPECT_EQ(a->device(), "korvane_mic");
  EXPECT_EQ(a->format().channels, 1);
  // A mono frame plays as 480 samples; a stereo one is not taken.
  const std::vector<std::int16_t> mono(kMonoFrame, 8'000);
  const std::vector<std::int16_t> stereo(kStereoFrame, 8'000);
  (*first)->push(1, 10'000, mono);
  (*first)->push(2, 20'000, stereo);
  EXPECT_EQ((*first)->stats().frames, 1u);
  first->reset();
  EXPECT_TRUE(eventually([&] { return !a->alive(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(devices->virtual_microphone());
  second->reset();
  EXPECT_TRUE(eventually([&] { return !devices->virtual_microphone(); }));
  EXPECT_EQ(sound.mic_unsupported(true, true), std::nullopt);
}

}  // namespace
}  // namespace kr_audio
