#include <gtest/gtest.h>

#include "net/health.hpp"

namespace kr_link::net {
namespace {

using namespace std::chrono_literals;
using Change = health::Watch::Change;

// Silent from half the idle timeout on, heard again only under 2 s: a silence in between
// changes nothing.
TEST(HealthWatch, SaysSilentOnceAndHeardAgainOnceWithHysteresis) {
  health::Watch w{7500ms};
  const std::pair<std::chrono::milliseconds, Change> ticks[] = {
      {1s, Change::None},           {7s, Change::None},  {7500ms, Change::WentSilent},
      {9s, Change::None},           {5s, Change::None},  {2s, Change::None},
      {1999ms, Change::HeardAgain}, {0ms, Change::None}, {7600ms, Change::WentSilent},
  };
  for (const auto& [silence, expected] : ticks) {
    SCOPED_TRACE(silence.count());
    EXPECT_EQ(w.tick(silence), expected);
  }
}

TEST(HealthWatch, MicrosSinceIsZeroForTheFutureAndCountsThePast) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(session::micros_since(now + 10s), 0u);
  const auto past = session::micros_since(now - 2500ms);
  EXPECT_GE(past, 2'500'000u);
  EXPECT_LT(past, 12'500'000u);
}

}  // namespace
}  // namespace kr_link::net
