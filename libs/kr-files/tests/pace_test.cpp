#include <gtest/gtest.h>

#include <chrono>

#include "kr_files/pace.hpp"

namespace kr_files::pace {
namespace {

using namespace std::chrono_literals;
using D = Pacer::Duration;

// A pacer with time passed by hand.
struct Hand {
  Pacer p;
  Pacer::Instant now = Pacer::Instant{} + 1h;

  D admit(D rtt, std::size_t len, bool pacing = true) { return p.admit(now, rtt, len, pacing); }
  void pass(D d) { now += d; }

  // Starts pacing with a minimum RTT of 10 ms, no piece owed and backing_off cleared.
  void start_clear() {
    admit(10ms, 0);
    pass(1ms);
    admit(10ms, 0);
    ASSERT_FALSE(p.backing_off());
    ASSERT_FALSE(p.limited());
  }
  // One evaluation past next_check with `rtt`, after a piece that had to wait (so limited).
  void evaluate_limited(D rtt) {
    pass(1s);  // past next_check; the bucket refills to its cap and a piece of twice it owes
    admit(D::zero(), static_cast<std::size_t>(p.rate() * 0.01) + 2 * Pacer::kMaxPiece);
    ASSERT_TRUE(p.limited());
    admit(rtt, 0);
  }
};

TEST(Pacer, FirstPacedPieceStartsAt4MiBPerSecond) {
  Hand h;
  EXPECT_EQ(h.p.piece_len(true, 1 << 20), 4194u);
  EXPECT_EQ(h.p.piece_len(true, 100), 100u);
  EXPECT_EQ(h.p.piece_len(false, 1 << 20), 1u << 20);
  D wait = h.admit(D::zero(), 4194);
  EXPECT_EQ(h.p.rate(), 4194304.0);
  EXPECT_EQ(h.p.budget(), -4194.0);
  EXPECT_EQ(wait, D(999928));  // 4,194 / 4,194,304 s to the nearest ns
  EXPECT_TRUE(h.p.limited());
  EXPECT_TRUE(h.p.backing_off());
}

TEST(Pacer, ZeroRttLeavesWindowsAndRateButStillMeters) {
  Hand h;
  h.admit(D::zero(), 4194);
  h.pass(100ms);
  D wait = h.admit(D::zero(), 16384);
  EXPECT_FALSE(h.p.min_rtt());
  EXPECT_EQ(h.p.rate(), 4194304.0);
  // the bucket refilled to its cap (5 ms of the rate) and owes the rest of the piece
  EXPECT_DOUBLE_EQ(h.p.budget(), 4194304.0 * 0.005 - 16384);
  EXPECT_EQ(wait, D::zero());
  D wait2 = h.admit(D::zero(), 16384);
  EXPECT_GT(wait2, D::zero());
}

TEST(Pacer, DelayThresholdsAreExact) {
  struct Case {
    D rtt;  // with a minimum of 10 ms
    double want_rate;
  };
  const Case cases[] = {
      {15ms, 4194304.0},                        // exactly 5 ms: hold
      {D(15000001), 4194304.0 * 0.66},          // just above: decrease
      {D(12500000), 4194304.0},                 // exactly 2.5 ms: hold
      {D(12499999), 4194304.0 * 1.06 + 65536},  // just below: increase
  };
  for (const auto& c : cases) {
    Hand h;
    h.start_clear();
    h.evaluate_limited(c.rtt);
    EXPECT_DOUBLE_EQ(h.p.rate(), c.want_rate) << c.rtt.count();
  }
}

TEST(Pacer, BackToBackOverloadsRecordTheCeilingOnce) {
  Hand h;
  h.start_clear();
  h.pass(1ms);
  h.admit(16ms, 0);
  EXPECT_DOUBLE_EQ(h.p.rate(), 2768240.64);
  ASSERT_TRUE(h.p.ceiling());
  EXPECT_EQ(*h.p.ceiling(), 4194304.0);
  EXPECT_EQ(h.p.ceiling_until(), h.now + 10s);
  // the next check waits a round trip, at least 20 ms
  EXPECT_EQ(h.p.next_check(), h.now + 20ms);
  auto until = h.p.ceiling_until();
  h.pass(19ms);
  h.admit(16ms, 0);
  EXPECT_DOUBLE_EQ(h.p.rate(), 2768240.64);  // not yet
  h.pass(1ms);
  h.admit(16ms, 0);
  EXPECT_NEAR(h.p.rate(), 1827038.82, 0.01);
  EXPECT_EQ(*h.p.ceiling(), 4194304.0);
  EXPECT_EQ(h.p.ceiling_until(), until);
  // a long round trip sets the next check one round trip ahead
  h.pass(100ms);
  h.admit(40ms, 0);
  EXPECT_EQ(h.p.next_check(), h.now + 40ms);
}

TEST(Pacer, RateHeldBetweenItsBounds) {
  Hand h;
  h.start_clear();
  for (int i = 0; i < 20 && h.p.rate() > Pacer::kLowestRate; ++i) {
    h.pass(1s);
    h.admit(30ms, 0);
  }
  ASSERT_EQ(h.p.rate(), 262144.0);
  EXPECT_EQ(h.p.piece_len(true, 1 << 20), 1200u);
  h.pass(1s);
  h.admit(30ms, 0);  // a decrease at the lowest rate stays there
  EXPECT_EQ(h.p.rate(), 262144.0);
  h.pass(1min);
  h.admit(D::zero(), 0);
  EXPECT_DOUBLE_EQ(h.p.budget(),
                   1310.72);  // cap: 5 ms of the rate is below one piece? no: 1,310.72

  // past the ceiling's 10 s an increase from the lowest rate gives 343,408.64
  h.evaluate_limited(10ms);
  EXPECT_DOUBLE_EQ(h.p.rate(), 343408.64);

  for (int i = 0; i < 400 && h.p.rate() < Pacer::kHighestRate; ++i) h.evaluate_limited(10ms);
  ASSERT_EQ(h.p.rate(), 1073741824.0);
  EXPECT_EQ(h.p.piece_len(true, 1 << 20), 16384u);
  h.pass(1min);
  h.admit(D::zero(), 0);
  EXPECT_DOUBLE_EQ(h.p.budget(), 5368709.12);
}

TEST(Pacer, CeilingHoldsIncreasesForTenSeconds) {
  Hand h;
  h.start_clear();
  h.pass(1ms);
  h.admit(16ms, 0);  // ceiling 4,194,304, rate 2,768,240.64
  const auto until = *h.p.ceiling_until();
  double rate = h.p.rate();
  int increases = 0;
  while (h.p.rate() < 0.8 * 4194304.0) {
    h.evaluate_limited(10ms);
    ASSERT_GT(h.p.rate(), rate);
    rate = h.p.rate();
    ++increases;
  }
  EXPECT_EQ(increases, 3);
  ASSERT_LT(h.now, until);
  // at 0.8 of the ceiling or more a clear path does not raise the rate while the ceiling binds
  while (h.now + 1s < until) {
    h.evaluate_limited(10ms);
    EXPECT_EQ(h.p.rate(), rate);
  }
  h.now = until;
  h.evaluate_limited(10ms);
  EXPECT_GT(h.p.rate(), rate);
  // below the ceiling it is kept when the hold ends; at or above it, dropped
  EXPECT_TRUE(h.p.ceiling());
  while (h.p.rate() < 4194304.0) h.evaluate_limited(10ms);
  h.evaluate_limited(10ms);
  EXPECT_FALSE(h.p.ceiling());
}

TEST(Pacer, MinimumRttWindowsOverlap) {
  Hand h;
  h.admit(10ms, 0, false);
  EXPECT_EQ(h.p.min_rtt(), D(10ms));
  h.pass(29s);
  h.admit(30ms, 0, false);
  EXPECT_EQ(h.p.min_rtt(), D(10ms));  // same window
  h.pass(2s);
  h.admit(30ms, 0, false);            // 31 s after the window started: a new one
  EXPECT_EQ(h.p.min_rtt(), D(10ms));  // the old window's minimum still counts
  h.pass(30s);
  h.admit(40ms, 0, false);
  EXPECT_EQ(h.p.min_rtt(), D(30ms));
}

TEST(Pacer, PacingOffThenOnRestarts) {
  Hand h;
  h.start_clear();
  h.pass(1ms);
  h.admit(16ms, 0);
  ASSERT_LT(h.p.rate(), 4194304.0);
  // off in the middle of a chunk: the rest goes in one piece, at once
  EXPECT_EQ(h.p.piece_len(false, 200000), 200000u);
  EXPECT_EQ(h.admit(16ms, 200000, false), D::zero());
  EXPECT_EQ(h.p.budget(), 0.0);
  // on again: the controller starts over at 4 MiB/s, backing off, without a ceiling
  D wait = h.admit(D::zero(), 4194);
  EXPECT_EQ(h.p.rate(), 4194304.0);
  EXPECT_TRUE(h.p.backing_off());
  EXPECT_FALSE(h.p.ceiling());
  EXPECT_EQ(wait, D(999928));
  // the first overload after the restart lowers the rate without recording a ceiling
  h.pass(1ms);
  h.admit(16ms, 0);
  EXPECT_DOUBLE_EQ(h.p.rate(), 2768240.64);
  EXPECT_FALSE(h.p.ceiling());
}

}  // namespace
}  // namespace kr_files::pace
