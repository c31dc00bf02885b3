// Device samples to floats and back, frames' samples, channel mapping, the capture chain (mixing,
// limiter, framing, gaps) and the playback side (pulling, stretching, mapping to the device).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kr_audio/convert.hpp"

namespace kr_audio {
namespace {

template <class T>
std::vector<std::uint8_t> bytes_of(T v) {
  std::vector<std::uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

template <class T>
T played(SampleType t, float f) {
  std::vector<std::uint8_t> b(sample_bytes(t));
  from_float(t, f, b);
  T v{};
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

TEST(Convert, DeviceSamplesToFloats) {
  struct Case {
    std::string name;
    SampleType type;
    std::vector<std::uint8_t> sample;
    float want;
  };
  const Case cases[] = {
      {"I16 lowest", SampleType::I16, bytes_of<std::int16_t>(-32768), -1.0f},
      {"I16 half", SampleType::I16, bytes_of<std::int16_t>(16384), 0.5f},
      {"U16 middle", SampleType::U16, bytes_of<std::uint16_t>(32768), 0.0f},
      {"U16 highest", SampleType::U16, bytes_of<std::uint16_t>(65535), 32767.0f / 32768},
      {"U8 lowest", SampleType::U8, bytes_of<std::uint8_t>(0), -1.0f},
      {"I32 lowest", SampleType::I32,
       bytes_of<std::int32_t>(std::numeric_limits<std::int32_t>::min()), -1.0f},
      {"F32", SampleType::F32, bytes_of<float>(0.3f), 0.3f},
      {"F64 narrowed", SampleType::F64, bytes_of<double>(0.1), 0.1f},
  };
  for (const Case& c : cases) EXPECT_EQ(to_float(c.type, c.sample), c.want) << c.name;
}

TEST(Convert, FloatsToDeviceSamples) {
  EXPECT_EQ(played<std::int16_t>(SampleType::I16, 1.0f), 32767);
  EXPECT_EQ(played<std::int16_t>(SampleType::I16, -1.0f), -32768);
  EXPECT_EQ(played<std::int16_t>(SampleType::I16, 0.99999f), 32767);
  EXPECT_EQ(played<std::int16_t>(SampleType::I16, -0.00002f), 0);  // toward zero
  EXPECT_EQ(played<std::uint16_t>(SampleType::U16, 0.0f), 32768);
  EXPECT_EQ(played<std::uint16_t>(SampleType::U16, -1.0f), 0);
  EXPECT_EQ(played<std::uint8_t>(SampleType::U8, 0.0f), 128);
  EXPECT_EQ(played<std::uint8_t>(SampleType::U8, 2.0f), 255);
  EXPECT_EQ(played<std::int32_t>(SampleType::I32, 1.0f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(played<std::int32_t>(SampleType::I32, -1.0f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(played<std::int32_t>(SampleType::I32, std::nanf("")), 0);
  EXPECT_EQ(played<double>(SampleType::F64, 0.25f), 0.25);
  EXPECT_EQ(played<float>(SampleType::F32, -0.5f), -0.5f);
}

TEST(Convert, SampleTypesByName) {
  EXPECT_EQ(sample_type_name(SampleType::I24), "I24");
  EXPECT_EQ(sample_type_name(SampleType::DsdU32), "DsdU32");
  EXPECT_TRUE(converts(SampleType::U8));
  EXPECT_FALSE(converts(SampleType::I24));
  EXPECT_FALSE(converts(SampleType::DsdU8));
}

TEST(Convert, FrameSamples) {
  EXPECT_EQ(to_frame_sample(1.0f), 32767);
  EXPECT_EQ(to_frame_sample(-1.0f), -32767);
  EXPECT_EQ(to_frame_sample(2.0f), 32767);
  EXPECT_EQ(to_frame_sample(0.5f), 16384);  // 16,383.5 rounds away from zero
  EXPECT_EQ(to_frame_sample(-0.5f), -16384);
  EXPECT_EQ(to_frame_sample(std::nanf("")), 0);
  EXPECT_EQ(from_frame_sample(32767), 1.0f);
}

TEST(Convert, MapChannels) {
  const float g = 0.70710677f;
  struct Case {
    std::vector<float> frame;
    std::size_t m;
    std::vector<float> want;
  };
  const std::vector<float> c4{1, 2, 4, 8};
  const std::vector<float> c8{1, 2, 4, 8, 16, 32, 64, 128};
  const Case cases[] = {
      {{0.5f}, 0, {}},
      {{0.2f, 0.4f}, 1, {0.3f}},
      {{0.5f}, 2, {0.5f, 0.5f}},
      {{0.1f, 0.2f}, 2, {0.1f, 0.2f}},
      {{1, 2, 4}, 2, {1 + g * 4, 2 + g * 4}},                          // 3: channel 2 to both
      {c4, 2, {1 + g * 4, 2 + g * 8}},                                 // 4: 2 left, 3 right
      {{1, 2, 4, 8, 16}, 2, {1 + g * 4 + g * 8, 2 + g * 4 + g * 16}},  // 5: 2 both, 3 left, 4 right
      {{1, 2, 4, 8, 16, 32}, 2, {1 + g * 4 + g * 16, 2 + g * 4 + g * 32}},   // 5.1: 3 dropped
      {c8, 2, {1 + g * 4 + g * 16 + g * 64, 2 + g * 4 + g * 32 + g * 128}},  // 7.1
      {{0.1f, 0.2f}, 6, {0.1f, 0.2f, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame.size()) + " to " + std::to_string(c.m));
    std::vector<float> out{9.0f};  // appended to, never cleared
    map_channels(c.frame, c.m, out);
    ASSERT_EQ(out.size(), c.want.size() + 1);
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(out[i + 1], c.want[i]) << i;
  }
}

struct Frames {
  std::vector<std::vector<std::int16_t>> got;
  FrameSink sink() {
    return [this](std::vector<std::int16_t> f) { got.push_back(std::move(f)); };
  }
};

TEST(CaptureConverter, A44kStereoDeviceMakesAFrameEvery441SampleFrames) {
  CaptureConverter c(2, 44'100, false);
  Frames frames;
  const std::vector<float> ten_ms(882, 0.5f);
  std::uint64_t t = 1'000'000;
  c.buffer(ten_ms, t, frames.sink());
  EXPECT_TRUE(frames.got.empty());  // one sample frame short: the interpolator holds one back
  for (int i = 1; i < 100; ++i) c.buffer(ten_ms, t += 10'000, frames.sink());
  EXPECT_GE(frames.got.size(), 99u);
  EXPECT_LE(frames.got.size(), 100u);
  for (const auto& f : frames.got) {
    ASSERT_EQ(f.size(), 960u);
    for (const auto s : f) ASSERT_EQ(s, 16384);
  }
}

TEST(CaptureConverter, ATrailingPartFrameIsIgnored) {
  CaptureConverter whole(2, 48'000, false);
  CaptureConverter part(2, 48'000, false);
  Frames a, b;
  std::vector<float> in(1'921);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 7) / 10;
  part.push(in, b.sink());
  in.pop_back();
  whole.push(in, a.sink());
  EXPECT_EQ(a.got, b.got);
  EXPECT_EQ(whole.in_progress(), part.in_progress());
}

TEST(CaptureConverter, AGapOfMoreThan20msStartsAfresh) {
  struct Case {
    std::uint64_t late_us;
    std::size_t in_progress;
  };
  // 100 sample frames at 48 kHz last 2,083 us; the one held back by the interpolator is never in
  // the frame, so a fresh start holds 99 and a continued one 199.
  const Case cases[] = {{15'000, 199}, {25'000, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late_us);
    CaptureConverter conv(1, 48'000, true);
    Frames frames;
    const std::vector<float> buf(100, 0.1f);
    conv.buffer(buf, 0, frames.sink());
    ASSERT_EQ(conv.in_progress(), 99u);
    conv.buffer(buf, 2'083 + c.late_us, frames.sink());
    EXPECT_EQ(conv.in_progress(), c.in_progress);
  }
}

TEST(CaptureConverter, MonoFromManyChannelsIsWeightedByEnergy) {
  {
    // A stereo microphone whose right channel is silent: the left at full weight.
    CaptureConverter c(2, 48'000, true);
    Frames frames;
    std::vector<float> in;
    for (int i = 0; i < 960; ++i) {
      in.push_back(0.5f);
      in.push_back(0.0f);
    }
    c.push(in, frames.sink());
    EXPECT_EQ(std::vector<float>(c.weights().begin(), c.weights().end()),
              (std::vector<float>{1.0f, 0.0f}));
    ASSERT_EQ(frames.got.size(), 1u);
    for (const auto s : frames.got[0]) ASSERT_EQ(s, to_frame_sample(0.5f));
  }
  {
    // A silent four-channel device's first buffer: equal weights.
    CaptureConverter c(4, 48'000, true);
    Frames frames;
    c.push(std::vector<float>(400, 0.0f), frames.sink());
    EXPECT_EQ(std::vector<float>(c.weights().begin(), c.weights().end()),
              (std::vector<float>(4, 0.25f)));
  }
}

TEST(CaptureConverter, TheLimiterTakesAPeakToFullScaleAndRecoversIn250ms) {
  CaptureConverter c(1, 48'000, true);
  Frames frames;
  std::vector<float> in(1 + 12'000 + 1, 0.5f);
  in[0] = 2.0f;
  c.push(in, frames.sink());
  // 12,000 sample frames at 48 kHz are one 250 ms time constant.
  EXPECT_NEAR(c.limiter_reduction(), 0.5f * std::exp(-1.0f), 1e-3);
  ASSERT_FALSE(frames.got.empty());
  EXPECT_EQ(frames.got[0][0], 32767);
  EXPECT_LT(frames.got[0][1], to_frame_sample(0.5f * 0.51f));  // still held down just after
  const std::int16_t later = frames.got[24][479];              // the 12,000th sample after the peak
  EXPECT_NEAR(later, 0.5 * (1 - 0.5 * std::exp(-1.0)) * 32767, 40);
}

TEST(PlaybackConverter, SixChannelsCarryTheSoundOnTheFirstTwo) {
  PlaybackConverter p(2, 6, 48'000);
  std::vector<float> out(6 * 480, 7.0f);
  int pulls = 0;
  p.fill(out, 0, [&](std::uint64_t, std::uint64_t) {
    ++pulls;
    return std::optional<std::vector<std::int16_t>>(std::vector<std::int16_t>(960, 16'383));
  });
  EXPECT_EQ(pulls, 2);  // the resampler holds one sample frame back from the first
  const float half = 16'383.0f / 32'767;
  for (std::size_t f = 0; f < 480; ++f) {
    ASSERT_FLOAT_EQ(out[f * 6], half);
    ASSERT_FLOAT_EQ(out[f * 6 + 1], half);
    for (std::size_t c = 2; c < 6; ++c) ASSERT_EQ(out[f * 6 + c], 0.0f);
  }
}

TEST(PlaybackConverter, NothingToPullPlaysSilenceAndPassesTheBacklog) {
  PlaybackConverter p(2, 2, 48'000);
  std::vector<float> out(2 * 700, 1.0f);
  std::vector<std::uint64_t> backlogs;
  p.fill(out, 5, [&](std::uint64_t now, std::uint64_t backlog) {
    EXPECT_EQ(now, 5u);
    backlogs.push_back(backlog);
    return std::optional<std::vector<std::int16_t>>();
  });
  for (const float x : out) ASSERT_EQ(x, 0.0f);
  // 0, then the 479 sample frames the first silent frame left: 9,979 us at 48 kHz.
  EXPECT_EQ(backlogs, (std::vector<std::uint64_t>{0, 9'979}));
}

TEST(StretchFrame, OneSampleFrameGoesOrComesAsTheRateAsks) {
  struct Case {
    std::string name;
    double ratio;
    std::size_t frames;  // sample frames per frame
    int calls;
    std::size_t last_len;  // of the last frame, in sample frames
  };
  const Case cases[] = {
      {"faster: about 0.24 a frame, one dropped at the fifth", 1.0005, 480, 5, 479},
      {"slower: one repeated at the fifth", 0.9995, 480, 5, 481},
      {"not yet at the fourth", 1.0005, 480, 4, 480},
      {"frames under 50 never change", 1.1, 40, 3, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double drift = 0;
    std::vector<float> scratch;
    std::vector<float> frame;
    for (int i = 0; i < c.calls; ++i) {
      frame.assign(c.frames * 2, 0.0f);
      for (std::size_t k = 0; k < c.frames; ++k)
        frame[2 * k] = frame[2 * k + 1] = static_cast<float>(k);
      stretch_frame(frame, 2, c.ratio, drift, scratch);
    }
    EXPECT_EQ(frame.size() / 2, c.last_len);
    if (c.frames < 50) {
      EXPECT_NEAR(drift, 3 * (1 - 1 / c.ratio) * 40, 1e-9);
    }
  }
  // The dropped frame: a ramp stays a ramp up to the crossfade and one step ahead after it.
  double drift = 0.99;
  std::vector<float> scratch;
  std::vector<float> ramp(480);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k);
  stretch_frame(ramp, 1, 1.0005, drift, scratch);
  ASSERT_EQ(ramp.size(), 479u);
  EXPECT_EQ(ramp[215], 215.0f);  // G = 216: untouched before it
  EXPECT_NEAR(ramp[216], 216.0f + 1.0f / 49, 1e-4);
  EXPECT_NEAR(ramp[263], 263.0f + 48.0f / 49, 1e-4);
  EXPECT_EQ(ramp[264], 265.0f);
  EXPECT_EQ(ramp[478], 479.0f);
  EXPECT_NEAR(drift, 0.99 + 480 * (1 - 1 / 1.0005) - 1, 1e-9);
}

}  // namespace
}  // namespace kr_audio
