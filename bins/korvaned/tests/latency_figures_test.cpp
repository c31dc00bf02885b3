#include <gtest/gtest.h>

#include <vector>

#include "engine/requests/latency.hpp"

namespace korvaned::engine::requests {
namespace {

using kr_core::measure::Snapshot;

Snapshot of(const std::vector<std::uint64_t>& samples) {
  Snapshot s;
  for (std::uint64_t v : samples) s.add(v);
  return s;
}

TEST(LatencyFigures, SpreadAndRateEdges) {
  struct Case {
    const char* what;
    Snapshot snapshot;
    std::optional<kr_api::Spread> spread;
    std::optional<std::uint32_t> per_second;
  };
  std::vector<std::uint64_t> bucket64(10, 1'050);
  std::vector<std::uint64_t> median64 = {1'050, 1'060, 1'070, 5'000};
  const std::vector<Case> cases = {
      {"empty", Snapshot{}, std::nullopt, std::nullopt},
      {"one sample capped at the maximum", of({700}), kr_api::Spread{700, 700}, 1'429},
      {"all in bucket 64", of(bucket64), kr_api::Spread{1'050, 1'050}, 952},
      {"median in bucket 64, maximum 5000", of(median64), kr_api::Spread{1'087, 5'000}, 489},
      {"three samples: p50 is the second, p99 the third", of({100, 300, 900}),
       kr_api::Spread{303, 900}, 2'309},
      {"mean 3000", of({3'000, 3'000}), kr_api::Spread{3'000, 3'000}, 333},
      {"mean 1500", of({1'500}), kr_api::Spread{1'500, 1'500}, 667},
      {"mean 0", of({0, 0}), kr_api::Spread{0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(spread(c.snapshot), c.spread);
    EXPECT_EQ(per_second(c.snapshot), c.per_second);
  }
}

TEST(LatencyFigures, TheTargetsReportCountsWhileFresh) {
  ThereReport report{100, 400, 1'000'000};
  struct Case {
    std::uint64_t now;
    bool shown;
    std::optional<std::uint32_t> total;
  };
  // wait p50 200, round trip p50 1000: 200 + 500, plus 100 from there while fresh.
  const std::vector<Case> cases = {
      {1'000'000 + kThereFreshUs, true, 800},
      {1'000'000 + kThereFreshUs + 1, false, 700},
      {500'000, true, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    PointerFigures f{"desk", of({50}), of({200}), of({1'000}), report, 2, false};
    auto sent = pointer_sent(f, c.now);
    EXPECT_EQ(sent.there.has_value(), c.shown);
    EXPECT_EQ(sent.total_us, c.total);
  }
}

TEST(LatencyFigures, PaceAndTotalsWithoutFigures) {
  PointerFigures f{"desk", Snapshot{}, Snapshot{}, of({1'000}), std::nullopt, 1, true};
  auto sent = pointer_sent(f, 0);
  EXPECT_EQ(sent.every_us, kEveryFastUs);
  EXPECT_EQ(sent.pace, kr_api::Pace::steady);
  EXPECT_EQ(sent.total_us, std::nullopt);  // no wait figures
  EXPECT_EQ(sent.per_second, std::nullopt);
  EXPECT_TRUE(sent.slower_there);
  f.pace = 2;
  EXPECT_EQ(pointer_sent(f, 0).every_us, kEverySlowUs);
  f.pace = 8;
  EXPECT_EQ(pointer_sent(f, 0).pace, std::nullopt);
  // Samples past the last bucket count as its upper bound: 67,108,863 + 33,554,431 + 65,535.
  f.waits = of({4'000'000'000});
  f.round_trips = of({4'000'000'000});
  f.there = ThereReport{65'535, 65'535, 0};
  EXPECT_EQ(pointer_sent(f, 0).total_us, 100'728'829u);
}

TEST(LatencyFigures, TheSoundDelayAddsWhatIsKnownOnceTheBuffersWaitIs) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> buffer, capture, link, output;
    std::optional<std::uint32_t> total;
  };
  constexpr std::uint32_t kMax = 0xFFFF'FFFF;
  const std::vector<Case> cases = {
      {"every part", 30'000, 10'000, 2'000, 20'000, 62'000},
      {"no buffer wait yet: no whole", std::nullopt, 10'000, 2'000, 20'000, std::nullopt},
      {"the buffer alone", 30'000, std::nullopt, std::nullopt, std::nullopt, 30'000},
      {"saturating", kMax - 5, 10, std::nullopt, std::nullopt, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kr_audio::PlaybackStats stats;
    stats.wait_avg_us = c.buffer;
    stats.interval_p95_us = c.capture;
    stats.output_us = c.output;
    stats.depth = 0x2000'0000;  // ten times that is past 32 bits
    stats.floor = 6;
    const auto d = sound_delay("desk", stats, c.link);
    EXPECT_EQ(d.total_us, c.total);
    EXPECT_EQ(d.capture_us, c.capture);
    EXPECT_EQ(d.link_us, c.link);
    EXPECT_EQ(d.depth_ms, kMax);
    EXPECT_EQ(d.wanted_ms, 60U);
  }
}

}  // namespace
}  // namespace korvaned::engine::requests
