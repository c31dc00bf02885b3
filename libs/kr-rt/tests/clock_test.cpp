#include "kr_rt/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

TEST(SteadyClock, CountsWholeMillisecondsFromItsStart) {
  auto now = std::chrono::steady_clock::now();
  struct Case {
    std::chrono::nanoseconds ago;
    std::uint64_t at_least;
  };
  for (auto c : {Case{0ns, 0}, Case{1'999'999ns, 1}, Case{5s, 5000}}) {
    kr_rt::SteadyClock clock(now - c.ago);
    EXPECT_GE(clock.now_ms(), c.at_least);
  }
  // A start in the future reads as 0, not as a huge number.
  kr_rt::SteadyClock ahead(now + 1h);
  EXPECT_EQ(ahead.now_ms(), 0u);
}

TEST(SteadyClock, InstantOfMapsBackAndSaturates) {
  auto start = std::chrono::steady_clock::now();
  kr_rt::SteadyClock clock(start);
  EXPECT_EQ(clock.instant_of(0), start);
  EXPECT_EQ(clock.instant_of(1500), start + 1500ms);
  EXPECT_EQ(clock.instant_of(kr_rt::kNever), kr_rt::Signal::TimePoint::max());
  EXPECT_EQ(clock.instant_of(kr_rt::kNever / 2), kr_rt::Signal::TimePoint::max());
}

TEST(SteadyClock, NeverGoesBack) {
  kr_rt::SteadyClock clock;
  std::uint64_t last = 0;
  for (int i = 0; i < 10000; ++i) {
    auto t = clock.now_ms();
    ASSERT_GE(t, last);
    last = t;
  }
}

TEST(ManualClock, MovesOnlyByHandAndWakesWatchers) {
  kr_rt::ManualClock clock(100);
  EXPECT_EQ(clock.now_ms(), 100u);
  EXPECT_EQ(clock.instant_of(150), kr_rt::Signal::TimePoint::max());

  auto wake = std::make_shared<kr_rt::Signal>();
  clock.watch(wake);
  clock.watch(wake);  // watching twice notifies once per move
  EXPECT_FALSE(wake->try_take());
  clock.advance(25);
  EXPECT_EQ(clock.now_ms(), 125u);
  EXPECT_TRUE(wake->try_take());
  EXPECT_FALSE(wake->try_take());

  clock.set(200);
  EXPECT_EQ(clock.now_ms(), 200u);
  EXPECT_TRUE(wake->try_take());
  EXPECT_THROW(clock.set(199), std::logic_error);

  clock.advance(kr_rt::kNever);
  EXPECT_EQ(clock.now_ms(), kr_rt::kNever);

  // A watcher that is gone is forgotten, not kept alive.
  std::weak_ptr<kr_rt::Signal> weak = wake;
  wake.reset();
  EXPECT_TRUE(weak.expired());
  clock.set(kr_rt::kNever);
}

TEST(ManualClock, CountsMicrosecondsBesideMilliseconds) {
  kr_rt::ManualClock clock(7);
  EXPECT_EQ(clock.now_us(), 7000u);
  clock.advance_us(999);
  EXPECT_EQ(clock.now_ms(), 7u);
  EXPECT_EQ(clock.now_us(), 7999u);
  clock.advance_us(1);
  EXPECT_EQ(clock.now_ms(), 8u);
  // Setting the current millisecond keeps the microseconds already passed.
  clock.advance_us(400);
  clock.set(8);
  EXPECT_EQ(clock.now_us(), 8400u);
  EXPECT_THROW(clock.set(7), std::logic_error);
  clock.advance_us(kr_rt::kNever);
  EXPECT_EQ(clock.now_us(), kr_rt::kNever);
  EXPECT_EQ(clock.now_ms(), kr_rt::kNever);
}

TEST(SteadyClock, MicrosecondsAgreeWithMilliseconds) {
  kr_rt::SteadyClock clock;
  std::uint64_t ms = clock.now_ms();
  std::uint64_t us = clock.now_us();
  EXPECT_GE(us / 1000, ms);
}
