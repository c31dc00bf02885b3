// The resampler's filter design, its seams between calls, unit gain, and what it lets through.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "kr_audio/resampler.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_audio {
namespace {

TEST(Resampler, FilterDesign) {
  struct Case {
    std::uint32_t from, to;
    std::size_t taps;
    double step;
  };
  const Case cases[] = {
      {48'000, 48'000, 0, 1.0},
      {44'100, 48'000, 0, 0.91875},
      {48'000, 44'100, 23, 1.0884353741496597},
      {96'000, 48'000, 43, 2.0},
      {0, 48'000, 0, 1.0 / 48'000},  // a rate of 0 counts as 1 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    const Resampler r(2, c.from, c.to);
    EXPECT_EQ(r.taps().size(), c.taps);
    EXPECT_DOUBLE_EQ(r.step(), c.step);
    if (c.taps > 0) {
      const float sum = std::accumulate(r.taps().begin(), r.taps().end(), 0.0f);
      EXPECT_NEAR(sum, 1.0f, 1e-6);
      // Symmetric about its centre, largest there: 2 × cutoff before the window and the norm.
      const auto t = r.taps();
      for (std::size_t i = 0; i < t.size(); ++i) EXPECT_FLOAT_EQ(t[i], t[t.size() - 1 - i]);
      EXPECT_EQ(std::max_element(t.begin(), t.end()) - t.begin(),
                static_cast<std::ptrdiff_t>(t.size() / 2));
    }
  }
}

TEST(Resampler, AtTheSameRateEachCallHoldsBackItsLastSampleFrame) {
  Resampler r(2, 48'000, 48'000);
  std::vector<float> out;
  r.process(std::vector<float>{1, 2, 3, 4, 5, 6}, out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4}));
  out.clear();
  r.process(std::vector<float>{7, 8}, out);
  EXPECT_EQ(out, (std::vector<float>{5, 6}));
}

TEST(Resampler, AConstantStaysThatConstantAtAnyRates) {
  const std::uint32_t pairs[][2] = {
      {48'000, 44'100}, {96'000, 48'000}, {44'100, 48'000}, {22'050, 48'000}, {192'000, 48'000}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::to_string(p[0]) + " to " + std::to_string(p[1]));
    Resampler r(2, p[0], p[1]);
    std::vector<float> out;
    // Calls of uneven sizes, one of them a lone part frame.
    for (const std::size_t floats : {2u, 1u, 1u, 882u, 94u, 300u}) {
      r.process(std::vector<float>(floats, 0.25f), out);
    }
    ASSERT_FALSE(out.empty());
    for (const float x : out) ASSERT_NEAR(x, 0.25f, 1e-5);
  }
}

TEST(Resampler, NothingBeforeAWholeSampleFrameAndAfreshAfterAReset) {
  Resampler r(2, 96'000, 48'000);
  std::vector<float> out;
  r.process(std::vector<float>{9.0f}, out);  // less than one sample frame: nothing, no history
  EXPECT_TRUE(out.empty());
  r.process(std::vector<float>(200, 0.5f), out);
  ASSERT_FALSE(out.empty());
  for (const float x : out) ASSERT_NEAR(x, 0.5f, 1e-5);
  r.reset();
  out.clear();
  r.process(std::vector<float>(200, -0.75f), out);  // primed from its own first frame
  ASSERT_FALSE(out.empty());
  for (const float x : out) ASSERT_NEAR(x, -0.75f, 1e-5);
}

// The amplitude of a tone at `hz` after resampling a second of it, past the filter's start.
float amplitude_after(std::uint32_t from, std::uint32_t to, double hz) {
  Resampler r(1, from, to);
  std::vector<float> in(from);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<float>(0.5 *
                               std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / from));
  }
  std::vector<float> out;
  for (std::size_t at = 0; at < in.size(); at += 480) {
    r.process(std::span(in).subspan(at, std::min<std::size_t>(480, in.size() - at)), out);
  }
  float peak = 0;
  for (std::size_t i = out.size() / 4; i < out.size(); ++i)
    peak = std::max(peak, std::fabs(out[i]));
  return peak;
}

TEST(Resampler, GoingDownItKeepsWhatTheNewRateCarriesAndFiltersTheRest) {
  EXPECT_NEAR(amplitude_after(96'000, 48'000, 1'000), 0.5f, 0.01f);
  EXPECT_LT(amplitude_after(96'000, 48'000, 40'000), 0.01f);
  EXPECT_NEAR(amplitude_after(48'000, 44'100, 1'000), 0.5f, 0.01f);
}

TEST(Resampler, ASecondAtOneRateIsASecondAtTheOther) {
  const std::uint32_t pairs[][2] = {{44'100, 48'000}, {48'000, 44'100}, {96'000, 48'000}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::to_string(p[0]) + " to " + std::to_string(p[1]));
    Resampler r(2, p[0], p[1]);
    std::vector<float> out;
    const std::size_t per_call = 2 * p[0] / 100;  // 10 ms
    for (int i = 0; i < 100; ++i) r.process(std::vector<float>(per_call, 0.1f), out);
    EXPECT_NEAR(static_cast<double>(out.size() / 2), p[1], 2.0);
  }
}

// Taps and output against scipy's filter design and numpy's interpolation, for a rate going
// down (23 and 43 taps) and one going up (no filter).
TEST(Resampler, MatchesAnIndependentOne) {
  const std::uint32_t pairs[][2] = {{48'000, 44'100}, {96'000, 48'000}, {44'100, 48'000}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::to_string(p[0]) + " to " + std::to_string(p[1]));
    std::vector<float> in(2'000);
    for (std::size_t i = 0; i < in.size(); ++i) {
      in[i] = static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(i)) +
                                 0.3 * std::sin(1.3 * static_cast<double>(i)));
    }
    Resampler r(1, p[0], p[1]);
    std::vector<float> out;
    r.process(in, out);

    kr_test::TempDir dir("kr-audio-oracle");
    {
      std::ofstream f(dir.path() / "in");
      f << p[0] << " " << p[1] << "\n";
      f.precision(9);
      for (const float x : in) f << x << "\n";
    }
    const std::string cmd = "/usr/bin/python3 " KR_TEST_DIR "/py/resample_oracle.py < " +
                            (dir.path() / "in").string() + " > " + (dir.path() / "out").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(dir.path() / "out");
    std::string line;
    std::getline(f, line);
    std::istringstream taps_line(line);
    std::vector<double> taps;
    for (double t; taps_line >> t;) taps.push_back(t);
    ASSERT_EQ(taps.size(), r.taps().size());
    for (std::size_t i = 0; i < taps.size(); ++i) EXPECT_NEAR(r.taps()[i], taps[i], 1e-7) << i;
    std::vector<double> want;
    while (std::getline(f, line)) want.push_back(std::stod(line));
    ASSERT_EQ(out.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(out[i], want[i], 1e-5) << i;
  }
}

}  // namespace
}  // namespace kr_audio
