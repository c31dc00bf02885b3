#include "kr_core/measure/histogram.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace kr_core::measure;

TEST(HistogramBuckets, EdgesOfEachBucket) {
  struct Case {
    std::uint64_t sample;
    std::size_t bucket;
  };
  const Case cases[] = {
      {0, 0},
      {15, 0},
      {16, 1},
      {1023, 63},
      {1024, 64},
      {1087, 64},
      {1088, 65},
      {2047, 79},
      {2048, 80},
      {2175, 80},
      {2176, 81},
      {65'011'711, 318},
      {65'011'712, 319},
      {67'108'863, 319},
      {100'000'000, 319},
      {5'000'000'000, 319},
      {UINT64_MAX, 319},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucket_of(c.sample), c.bucket) << c.sample;
  }
}

TEST(HistogramBuckets, UpperBoundsMeetTheNextBucket) {
  struct Case {
    std::size_t bucket;
    std::uint32_t upper;
  };
  const Case cases[] = {{0, 15},    {6, 111},   {43, 703},         {63, 1023},       {64, 1087},
                        {79, 2047}, {80, 2175}, {318, 65'011'711}, {319, 67'108'863}};
  for (const auto& c : cases) {
    EXPECT_EQ(bucket_upper_bound(c.bucket), c.upper) << c.bucket;
  }
  // Every bound is the last sample of its bucket: one more starts the next.
  for (std::size_t i = 0; i + 1 < kBuckets; ++i) {
    ASSERT_EQ(bucket_of(bucket_upper_bound(i)), i) << i;
    ASSERT_EQ(bucket_of(std::uint64_t{bucket_upper_bound(i)} + 1), i + 1) << i;
  }
}

TEST(HistogramWindow, SamplesAreLimitedForSumAndMax) {
  Window w;
  w.add(100'000'000);
  EXPECT_EQ(w.buckets[319], 1u);
  EXPECT_EQ(w.sum, 100'000'000u);
  EXPECT_EQ(w.max, 100'000'000u);
  w.add(5'000'000'000);
  EXPECT_EQ(w.buckets[319], 2u);
  EXPECT_EQ(w.count, 2u);
  EXPECT_EQ(w.sum, 4'394'967'295u);
  EXPECT_EQ(w.max, 4'294'967'295u);
}

TEST(HistogramWindow, SaturatedBucketStaysAndCountGrows) {
  Window w;
  w.buckets[5] = 4'294'967'295u;
  w.count = 4'294'967'295u;
  w.max = 90;
  w.add(90);
  EXPECT_EQ(w.buckets[5], 4'294'967'295u);
  EXPECT_EQ(w.count, 4'294'967'296u);

  Window other;
  other.buckets[5] = 7;
  other.buckets[6] = 3;
  other.count = 10;
  other.sum = 1000;
  other.max = 111;
  w.merge(other);
  EXPECT_EQ(w.buckets[5], 4'294'967'295u);
  EXPECT_EQ(w.buckets[6], 3u);
  EXPECT_EQ(w.count, 4'294'967'306u);
  EXPECT_EQ(w.sum, 1090u);
  EXPECT_EQ(w.max, 111u);
}

TEST(HistogramWindow, Percentiles) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> samples;
    std::uint32_t per_mille;
    std::optional<std::uint32_t> result;
  };
  const Case cases[] = {
      {"empty", {}, 500, std::nullopt},
      {"one sample: the max below the bound", {700}, 500, 700},
      {"two samples: bound of the lower bucket", {100, 5000}, 500, 111},
      {"three samples: the second", {100, 5000, 9000}, 500, 5119},
      {"four samples: the second", {10, 20, 30, 40}, 500, 31},
      {"99th of four: the last", {10, 20, 30, 40}, 990, 40},
      {"zero per mille: the first", {10, 20, 30, 40}, 0, 15},
      {"above 1000 counts as 1000", {10, 20, 30, 40}, 5000, 40},
      {"above the bucketed range", {100'000'000}, 500, 67'108'863},
  };
  for (const auto& c : cases) {
    Window w;
    for (auto s : c.samples) w.add(s);
    EXPECT_EQ(w.percentile(c.per_mille), c.result) << c.what;
  }
  Window one;
  one.add(700);
  EXPECT_EQ(one.median(), std::optional<std::uint32_t>(700));

  // Samples 1 to 1000: the 99th percentile is sample 990, in the bucket ending at 991.
  Window many;
  for (std::uint64_t i = 1; i <= 1000; ++i) many.add(i);
  EXPECT_EQ(many.percentile(990), 991u);
  EXPECT_EQ(many.median(), 511u);
  EXPECT_EQ(many.percentile(1000), 1000u);
}

TEST(HistogramWindow, SaturatedBucketsGiveTheMax) {
  Window w;
  w.buckets[0] = 4'294'967'295u;
  w.count = 10'000'000'000u;
  w.max = 3000;
  EXPECT_EQ(w.median(), std::optional<std::uint32_t>(3000));
  EXPECT_EQ(w.percentile(100), std::optional<std::uint32_t>(15));
}

TEST(Histogram, WindowsRotateWithTime) {
  Histogram h;
  EXPECT_EQ(h.window_len(), 5'000'000u);
  h.record(1'000'000, 100);
  h.record(6'000'000, 200);
  EXPECT_EQ(h.window_start(), 5'000'000u);
  EXPECT_EQ(h.previous().count, 1u);
  EXPECT_EQ(h.previous().max, 100u);
  EXPECT_EQ(h.current().count, 1u);
  EXPECT_FALSE(h.lifetime().has_samples());

  struct Case {
    std::uint64_t at;
    std::uint64_t count;
    std::uint64_t sum;
  };
  const Case views[] = {
      {6'000'000, 2, 300},  {9'000'000, 2, 300},  {9'999'999, 2, 300},
      {10'000'000, 1, 200}, {11'000'000, 1, 200}, {14'999'999, 1, 200},
      {15'000'000, 0, 0},   {16'000'000, 0, 0},   {0, 2, 300},  // before the window started
  };
  for (const auto& v : views) {
    const Snapshot s = h.snapshot(v.at);
    EXPECT_EQ(s.count, v.count) << v.at;
    EXPECT_EQ(s.sum, v.sum) << v.at;
  }
  // Snapshots change nothing.
  EXPECT_EQ(h.snapshot(16'000'000).count, 0u);
  EXPECT_EQ(h.current().count, 1u);

  const Window all = h.whole_life();
  EXPECT_EQ(all.count, 2u);
  EXPECT_EQ(all.sum, 300u);
  EXPECT_EQ(all.max, 200u);
}

TEST(Histogram, LongPauseMovesEverythingToTheLifetime) {
  Histogram h;
  h.record(1'000'000, 100);
  h.record(13'000'000, 200);
  EXPECT_EQ(h.lifetime().count, 1u);
  EXPECT_EQ(h.lifetime().sum, 100u);
  EXPECT_FALSE(h.previous().has_samples());
  EXPECT_EQ(h.current().count, 1u);
  EXPECT_EQ(h.window_start(), 10'000'000u);

  // A rotation by one length moves the previous window into the lifetime too.
  h.record(16'000'000, 300);
  h.record(21'000'000, 400);
  EXPECT_EQ(h.window_start(), 20'000'000u);
  EXPECT_EQ(h.lifetime().count, 2u);
  EXPECT_EQ(h.previous().sum, 300u);
  EXPECT_EQ(h.current().sum, 400u);
  const Window all = h.whole_life();
  EXPECT_EQ(all.count, 4u);
  EXPECT_EQ(all.sum, 1000u);
  EXPECT_EQ(all.max, 400u);
  EXPECT_EQ(h.snapshot(21'000'000).count, 2u);
}

TEST(Histogram, EarlierTimesStayInTheCurrentWindow) {
  Histogram h(1000);
  h.record(5500, 1);
  EXPECT_EQ(h.window_start(), 5000u);
  h.record(4000, 2);
  EXPECT_EQ(h.window_start(), 5000u);
  EXPECT_EQ(h.current().count, 2u);
  EXPECT_EQ(h.snapshot(4000).count, 2u);
}

}  // namespace
