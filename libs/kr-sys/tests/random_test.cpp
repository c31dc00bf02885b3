#include "kr_sys/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

TEST(Random, FillsEveryByteAndDiffersBetweenCalls) {
  // 64 bytes all zero from a working generator happens with probability 2^-512.
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  kr_sys::fill_random(a);
  kr_sys::fill_random(b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](std::uint8_t x) { return x != 0; }));

  // An empty span is allowed and touches nothing.
  kr_sys::fill_random(std::span<std::uint8_t>{});
}

TEST(Random, ByteValuesSpreadOverTheRange) {
  std::vector<std::uint8_t> buf(1 << 16);
  kr_sys::fill_random(buf);
  std::array<int, 256> counts{};
  for (auto x : buf) ++counts[x];
  // Expected 256 per value; a working generator stays far inside these bounds.
  for (int c : counts) {
    EXPECT_GT(c, 128);
    EXPECT_LT(c, 384);
  }
}

TEST(Random, BelowStaysInRange) {
  struct Case {
    std::uint32_t upper;
  };
  for (auto c : {Case{0}, Case{1}, Case{2}, Case{7}, Case{1000}, Case{0xFFFFFFFFu}}) {
    for (int i = 0; i < 200; ++i) {
      auto v = kr_sys::random_below(c.upper);
      if (c.upper < 2) {
        EXPECT_EQ(v, 0u);
      } else {
        EXPECT_LT(v, c.upper);
      }
    }
  }
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 400; ++i) seen.insert(kr_sys::random_below(7));
  EXPECT_EQ(seen.size(), 7u);
}

TEST(Random, FirstUseFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::array<std::uint8_t, 32>> out(8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    threads.emplace_back([&out, i] { kr_sys::fill_random(out[i]); });
  }
  for (auto& t : threads) t.join();
  std::set<std::array<std::uint8_t, 32>> distinct(out.begin(), out.end());
  EXPECT_EQ(distinct.size(), out.size());
}
