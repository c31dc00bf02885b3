#include "kr_core/elapsed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace std::chrono_literals;

TEST(Elapsed, CountsFromAStartInstantAndIsZeroForTheFuture) {
  auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(kr_core::elapsed_ms(now + 1h), 0u);
  EXPECT_EQ(kr_core::elapsed_us(now + 1h), 0u);

  // The clock only moves forward, so these are lower bounds that cannot flake.
  EXPECT_GE(kr_core::elapsed_ms(now - 1500ms), 1500u);
  EXPECT_GE(kr_core::elapsed_us(now - 1500ms), 1'500'000u);
  // Milliseconds read between two microsecond readings lie between them.
  auto start = now - 3h;
  std::uint64_t us_before = kr_core::elapsed_us(start);
  std::uint64_t ms = kr_core::elapsed_ms(start);
  std::uint64_t us_after = kr_core::elapsed_us(start);
  EXPECT_GE(us_before, 3ull * 3600 * 1'000'000);
  EXPECT_LE(us_before / 1000, ms);
  EXPECT_LE(ms, us_after / 1000);
}

TEST(Elapsed, FarPastStaysExact) {
  auto earliest = std::chrono::steady_clock::time_point::min();
  std::uint64_t us = kr_core::elapsed_us(earliest);
  std::uint64_t ms = kr_core::elapsed_ms(earliest);
  // 2^63 ns is about 9.2e15 us: far from the 64-bit limit, and no wrap-around.
  EXPECT_GE(us, std::uint64_t{9'223'372'036'854'775});
  EXPECT_LT(us, std::numeric_limits<std::uint64_t>::max());
  EXPECT_LE(us / 1000, ms);
}
