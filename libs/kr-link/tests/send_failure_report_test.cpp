#include "kr_link/discovery/send_failure_report.hpp"

#include <gtest/gtest.h>

namespace kr_link::discovery {
namespace {

TEST(SendFailureReport, SaysAFailureAtMostOnceAMinuteWithTheCountSince) {
  SendFailureReport r;
  EXPECT_EQ(r.on_failure(5'000, "sending to a failed: x"), "sending to a failed: x");
  // 25,000 failures within the minute say nothing more.
  for (std::uint64_t i = 0; i < 25'000; ++i) {
    EXPECT_FALSE(r.on_failure(5'000 + i * 2, "sending to a failed: x"));
  }
  EXPECT_FALSE(r.on_failure(5'000 + kSendFailureReportIntervalMs - 1, "late"));
  EXPECT_EQ(r.on_failure(5'000 + kSendFailureReportIntervalMs, "sending to b failed: y"),
            "sending to b failed: y (25001 more failed sends since the last report)");
  // One unsaid failure, then a report after another quiet minute.
  EXPECT_FALSE(r.on_failure(70'000, "z"));
  EXPECT_EQ(r.on_failure(200'000, "w"), "w (1 more failed send since the last report)");
  EXPECT_EQ(r.on_failure(300'000, "v"), "v");
}

}  // namespace
}  // namespace kr_link::discovery
