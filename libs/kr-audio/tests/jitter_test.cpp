// The jitter buffer driven frame by frame with time given by hand: which frames it takes, how its
// depth grows and shrinks, its holds, trimming, priming and the playout rate.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kr_audio/jitter.hpp"

namespace kr_audio {
namespace {

std::vector<std::int16_t> samples_of(std::uint32_t seq) {
  return std::vector<std::int16_t>(480, static_cast<std::int16_t>(seq & 0x7FFF));
}

// A sender whose frame `seq` is due at seq × 10 ms, and a playback taking one frame per tick.
struct Sim {
  JitterBuffer b;
  std::uint32_t seq;
  std::uint64_t now;
  std::vector<DepthChange> changes;
  std::vector<std::uint64_t> change_times;

  explicit Sim(std::uint8_t mode, std::uint32_t first = 1'500) : b(mode), seq(first), now(0) {}

  // The next frame arrives `late` after it is due.
  void frame(std::uint64_t late = 0) {
    ++seq;
    now = std::max(now, seq * kFrameUs + late);
    if (auto c = b.push(seq, seq * kFrameUs, now, samples_of(seq))) {
      changes.push_back(*c);
      change_times.push_back(now);
    }
  }
  // The next frame never comes.
  void lose() {
    ++seq;
    now = std::max(now, seq * kFrameUs);
  }
  std::optional<std::vector<std::int16_t>> play() { return b.take(now, 0); }
  void tick(std::uint64_t late = 0) {
    frame(late);
    (void)play();
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  // Fills to the depth and plays on time for a while.
  void settle() {
    while (!b.primed()) {
      frame();
      (void)play();
    }
    ticks(200);
  }
  // The queue runs dry: frames stop until a take finds nothing.
  void run_dry() {
    const auto runs = b.dry_runs();
    while (b.dry_runs() == runs) {
      lose();
      (void)play();
    }
  }
  // Ticks until the next depth change; the time it came.
  std::uint64_t until_change(int limit_ticks) {
    const auto seen = changes.size();
    for (int i = 0; i < limit_ticks && changes.size() == seen; ++i) tick();
    EXPECT_GT(changes.size(), seen) << "no depth change came";
    return changes.size() > seen ? change_times.back() : 0;
  }
};

TEST(JitterBuffer, OnlyNewerFramesAreTakenAndStaleOnesChangeNothing) {
  JitterBuffer b(1);
  const auto s = samples_of(1);
  // Sequence numbers wrap: 0 comes after 0xFFFFFFFF.
  EXPECT_FALSE(b.push(0xFFFFFFFE, 1'000'000, 1'000'000, s));
  EXPECT_FALSE(b.push(0xFFFFFFFF, 1'010'000, 1'010'000, s));
  EXPECT_FALSE(b.push(0, 1'020'000, 1'020'000, s));
  // Equal to or before the last: counted, nothing else.
  EXPECT_FALSE(b.push(0, 1'020'000, 1'900'000, s));
  EXPECT_FALSE(b.push(0xFFFFFFFF, 1'010'000, 1'900'000, s));
  EXPECT_EQ(b.frames_in(), 3u);
  EXPECT_EQ(b.stale(), 2u);
  EXPECT_EQ(b.queued(), 3u);
  EXPECT_EQ(b.late_max_us(), 0u);
  // The anchor is the first frame's: the next one, 20 ms late, is 20 ms late.
  (void)b.push(1, 1'030'000, 1'050'000, s);
  EXPECT_EQ(b.late_max_us(), 20'000u);
}

TEST(JitterBuffer, ASenderClockThatJumpsReanchors) {
  struct Case {
    std::string name;
    std::uint64_t jump;  // added to the sender's time stamp of the late frame on
    std::uint64_t late_max;
  };
  const Case cases[] = {
      {"no jump: the frame is 30 ms late", 0, 30'000},
      {"a jump of 1 s: anchored again, so 0", 1'000'000, 0},
      {"a jump within the allowance stays anchored", 100'000, 30'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JitterBuffer b(1);
    const auto s = samples_of(1);
    for (std::uint32_t q = 1; q <= 5; ++q) (void)b.push(q, q * kFrameUs, q * kFrameUs, s);
    (void)b.push(6, 6 * kFrameUs + c.jump, 6 * kFrameUs + 30'000, s);
    EXPECT_EQ(b.late_max_us(), c.late_max);
  }
}

// Frame 6 carries an odd stamp; frames 7 to 10 come on time and frame 11 30 ms late. The sender's
// clock either goes back to where it was or runs on from the odd stamp.
TEST(JitterBuffer, AStampNoClockGivesNeitherCrashesNorSkewsTheLateness) {
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  constexpr std::uint64_t kBand = std::uint64_t{1} << 62;
  struct Case {
    std::string name;
    std::uint64_t stamp;  // of frame 6
    bool runs_on;         // the frames after it are stamped from it on
    std::uint64_t late_max;
    std::uint64_t late_after = 40'000;  // of frame 13, once the clock is back near the time here
  };
  const Case cases[] = {
      {"2^63, then the clock as before", kTop, false, 30'000},
      {"2^64 - 1, then the clock as before", ~std::uint64_t{0}, false, 30'000},
      {"2^63, and the clock runs on from it: nothing is timed", kTop, true, 0},
      {"2^64 - 1, and the clock wraps round to stamps near the time here", ~std::uint64_t{0}, true,
       30'000},
      {"just past the allowance from the anchor: anchored again", 170'001, false, 30'000},
      {"just past the allowance, and the clock runs on from it", 170'001, true, 30'000},
      // Still anchored at frame 6, which frame 13 is 70 ms behind.
      {"2^62 ahead of the time here is still a clock", 60'000 + kBand, true, 30'000, 70'000},
      {"just past 2^62 ahead is none", 60'001 + kBand, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JitterBuffer b(1);
    const auto s = samples_of(1);
    for (std::uint32_t q = 1; q <= 5; ++q) (void)b.push(q, q * kFrameUs, q * kFrameUs, s);
    EXPECT_FALSE(b.push(6, c.stamp, 6 * kFrameUs, s));
    for (std::uint32_t q = 7; q <= 11; ++q) {
      const std::uint64_t sent = c.runs_on ? c.stamp + (q - 6) * kFrameUs : q * kFrameUs;
      EXPECT_FALSE(b.push(q, sent, q * kFrameUs + (q == 11 ? 30'000 : 0), s));
    }
    EXPECT_EQ(b.late_max_us(), c.late_max);
    EXPECT_EQ(b.frames_in(), 11u);
    EXPECT_EQ(b.depth(), 4u);
    // The sender's clock back where it was: timed again from the next anchor on.
    (void)b.push(12, 5'000'000'000, 12 * kFrameUs + 30'000, s);
    (void)b.push(13, 5'000'010'000, 13 * kFrameUs + 70'000, s);
    EXPECT_EQ(b.late_recent_us(), std::max(c.late_max, c.late_after));
  }
}

TEST(JitterBuffer, RunningDryBehindInGameUseGrowsForGood) {
  Sim sim(1);
  EXPECT_FALSE(sim.b.set_game(true, sim.now));
  EXPECT_EQ(sim.b.depth(), 4u);  // game use never lowers the depth at once
  EXPECT_EQ(sim.b.floor(), 2u);
  sim.settle();
  // Two quiet holds bring it down to the game floor, one frame at a time.
  sim.until_change(4'000);
  sim.until_change(4'000);
  ASSERT_EQ(sim.changes.size(), 2u);
  EXPECT_EQ(sim.changes[0], (DepthChange{4, 3, 0, 3}));
  EXPECT_EQ(sim.changes[1], (DepthChange{3, 2, 0, 3}));
  sim.ticks(100);
  sim.run_dry();
  sim.frame(45'000);
  ASSERT_EQ(sim.changes.size(), 3u);
  EXPECT_EQ(sim.changes[2], (DepthChange{2, 6, 45'000, 1}));
  EXPECT_EQ(depth_change_text(sim.changes[2]),
            "sound: it ran dry with the buffer 20 ms deep, for a frame that came 45 ms late: it is "
            "60 ms deep now, and no less for the rest of this sound");
  EXPECT_TRUE(sim.b.sticky());
  EXPECT_EQ(sim.b.floor(), 4u);  // game use is still on
}

TEST(JitterBuffer, ALateFrameWithoutADryRunDoesNotGrowIt) {
  Sim sim(1);
  sim.settle();
  sim.frame(60'000);
  EXPECT_TRUE(sim.changes.empty());
  EXPECT_EQ(sim.b.depth(), 4u);
  EXPECT_EQ(sim.b.late_max_us(), 60'000u);
}

TEST(JitterBuffer, EachShrinkThatProvesPrematureDoublesTheHold) {
  Sim sim(0);  // floor 4, at most 8
  sim.settle();
  const std::uint64_t holds[] = {30'000'000, 60'000'000, 120'000'000, 240'000'000, 240'000'000};
  for (const std::uint64_t hold : holds) {
    SCOPED_TRACE(hold);
    sim.run_dry();
    sim.frame(25'000);  // grows it to 5 and restarts the hold, doubled after a shrink
    ASSERT_EQ(sim.b.depth(), 5u);
    EXPECT_EQ(sim.b.hold_us(), hold);
    const std::uint64_t grown = sim.now;
    const std::uint64_t shrunk = sim.until_change(static_cast<int>(hold / kFrameUs) + 10);
    EXPECT_EQ(sim.changes.back().kind, 3);
    EXPECT_GE(shrunk - grown, hold);
    EXPECT_LT(shrunk - grown, hold + kFrameUs);
  }
}

TEST(JitterBuffer, ARefusedShrinkIsLookedAtAgainFifteenSecondsLater) {
  Sim sim(0, 29'999);  // starts at 300 s, a multiple of 15 s
  sim.settle();
  sim.run_dry();
  sim.frame(25'000);
  ASSERT_EQ(sim.b.depth(), 5u);
  const std::uint64_t grown = sim.now;
  ASSERT_LT(grown % 15'000'000, 10'000'000);
  // 20 s on, a frame 40 ms late: more than a shrink to 4 allows for the next 15 s window.
  while (sim.now < grown + 20'000'000) sim.tick();
  sim.tick(40'000);
  ASSERT_EQ(sim.b.depth(), 5u);
  const std::uint64_t shrunk = sim.until_change(5'000);
  EXPECT_EQ(sim.changes.back(), (DepthChange{5, 4, 0, 3}));
  EXPECT_GE(shrunk - grown, 45'000'000u);
  EXPECT_LT(shrunk - grown, 45'000'000u + kFrameUs);
}

TEST(JitterBuffer, GameUseOffRaisesTheDepthAtOnceAndPlaysSlower) {
  Sim sim(1);
  (void)sim.b.set_game(true, sim.now);
  sim.settle();
  sim.until_change(4'000);
  sim.until_change(4'000);
  ASSERT_EQ(sim.b.depth(), 2u);
  sim.ticks(2'500);  // the shrinks' stretch is played out
  ASSERT_EQ(sim.b.pending_us(), 0);
  const double before = sim.b.rate();
  const auto c = sim.b.set_game(false, sim.now);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (DepthChange{2, 4, 0, 2}));
  EXPECT_EQ(depth_change_text(*c),
            "sound: the link is no longer steady: the buffer goes back to 40 ms from 20, playing "
            "a little slower until it is");
  EXPECT_EQ(sim.b.pending_us(), -20'000);
  EXPECT_NEAR(sim.b.rate(), before - 0.0005, 1e-12);
}

TEST(JitterBuffer, AQueueTooLongIsCutToTheDepthOldestFirst) {
  Sim sim(1);
  (void)sim.b.set_game(true, sim.now);
  sim.settle();
  sim.until_change(4'000);  // a shrink leaves a stretch to play
  ASSERT_GT(sim.b.pending_us(), 0);
  // Frames with no take up to eight, more than depth 3 + slack 4: cut to 3.
  ASSERT_EQ(sim.b.depth(), 3u);
  const auto more = static_cast<std::uint32_t>(8 - sim.b.queued());
  const std::uint32_t first = sim.seq + 1;
  for (std::uint32_t i = 0; i < more; ++i) sim.frame();
  EXPECT_EQ(sim.b.queued(), 3u);
  EXPECT_EQ(sim.b.dropped(), 5u);
  EXPECT_EQ(sim.b.pending_us(), 0);  // the smoothing starts again
  const auto next = sim.play();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, samples_of(first + more - 3));
}

TEST(JitterBuffer, PrimingAndRunningDry) {
  JitterBuffer b(1);
  const auto s = samples_of(7);
  for (std::uint32_t q = 1; q <= 3; ++q) {
    (void)b.push(q, q * kFrameUs, q * kFrameUs, s);
    EXPECT_FALSE(b.take(q * kFrameUs, 0));  // fewer than the depth: silence, not a dry run
  }
  EXPECT_EQ(b.dry_runs(), 0u);
  EXPECT_FALSE(b.primed());
  (void)b.push(4, 4 * kFrameUs, 4 * kFrameUs, s);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(b.take(5 * kFrameUs, 0));
  EXPECT_TRUE(b.primed());
  EXPECT_FALSE(b.take(6 * kFrameUs, 0));
  EXPECT_EQ(b.dry_runs(), 1u);
  EXPECT_FALSE(b.primed());
}

// An output that opens a while after the first frame came finds more than the depth queued:
// playout starts at the depth, so that the room above it stays for a frame or two that come
// bunched (or an output held up a little), instead of a cut of five frames at the next such.
TEST(JitterBuffer, PlayoutStartsAtTheDepthWhenTheOutputOpensLate) {
  Sim sim(1);
  const std::uint32_t first = sim.seq + 1;
  for (int i = 0; i < 7; ++i) sim.frame();  // 70 ms with no take: the output still opens
  EXPECT_EQ(sim.b.dropped(), 0u);
  const auto played = sim.play();
  ASSERT_TRUE(played);
  EXPECT_EQ(*played, samples_of(first + 3));  // the newest four were kept
  EXPECT_EQ(sim.b.dropped(), 3u);
  EXPECT_EQ(sim.b.queued(), 3u);
  sim.ticks(40);
  // The output held up 40 ms: four frames without a take fit in the room above the depth.
  for (int i = 0; i < 4; ++i) sim.frame();
  sim.ticks(40);
  EXPECT_EQ(sim.b.dropped(), 3u);
  EXPECT_EQ(sim.b.dry_runs(), 0u);
  // Running dry and priming again later keeps what came meanwhile: takes went on all along.
  sim.run_dry();
  for (int i = 0; i < 5; ++i) sim.frame();
  ASSERT_TRUE(sim.play());
  EXPECT_EQ(sim.b.dropped(), 3u);
}

TEST(JitterBuffer, TheRateFollowsTheWaitOnceWarm) {
  Sim sim(1);
  sim.settle();  // more than the hundred warm-up takes at a steady wait
  EXPECT_DOUBLE_EQ(sim.b.rate(), 1.0);
  // 10 ms more waiting after the buffer: play faster, never more than 500 parts per million.
  for (int i = 0; i < 3'000; ++i) {
    sim.frame();
    (void)sim.b.take(sim.now, 10'000);
  }
  EXPECT_GT(sim.b.rate(), 1.0002);
  EXPECT_LE(sim.b.rate(), 1.0005);
}

TEST(JitterBuffer, Texts) {
  struct Case {
    std::uint64_t us;
    std::string text;
  };
  const Case ms[] = {{0, "0.00"},    {94, "0.09"},  {95, "0.1"},
                     {9'949, "9.9"}, {9'950, "10"}, {45'000, "45"}};
  for (const Case& c : ms) EXPECT_EQ(ms_text(c.us), c.text) << c.us;
  EXPECT_EQ(depth_change_text({4, 6, 45'000, 0}),
            "sound: a frame came 45 ms late, more than the buffer covers: it is 60 ms deep now, "
            "not 40, until the link has been steady for a while");
  EXPECT_EQ(depth_change_text({5, 4, 1'500, 3}),
            "sound: no gap for a while and no frame more than 1.5 ms late: the buffer comes down "
            "to 40 ms from 50, playing a little faster until it is");
}

}  // namespace
}  // namespace kr_audio
