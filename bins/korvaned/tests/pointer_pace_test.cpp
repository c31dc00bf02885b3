#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pointer_pace.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine {
namespace {

using testing::seat;

// A route to a fast computer on mains with adaptive pace, this computer on mains.
struct Link {
  RouteStats stats;
  std::optional<PaceVerdict> verdict;
  PaceInputs in;
  std::uint64_t now_us = 100'000'000;
  std::uint32_t seq = 0;

  Link() {
    in.target = seat(2);
    in.target_known = true;
    in.target_fast = true;
    in.stats = &stats;
  }
  PaceReason choose() { return choose_pace(in, verdict, now_us / 1000, now_us); }
  // One ping answered after `rtt_us`.
  void round_trip(std::uint64_t rtt_us, bool on_battery = false) {
    stats.note_ping(++seq, now_us);
    now_us += rtt_us;
    stats.answer(seq, now_us, 0, 0, on_battery);
    now_us += 250'000 - rtt_us;
  }
};

TEST(PointerPace, ReasonsWithoutMeasuring) {
  struct Case {
    const char* what;
    bool route;
    bool known;
    bool fast;
    bool game;
    bool adaptive;
    bool own_battery;
    PaceReason reason;
  };
  const std::vector<Case> cases = {
      {"no route, fixed pace", false, true, true, false, false, false, PaceReason::Fixed},
      {"no route, adaptive", false, true, true, false, true, false, PaceReason::OlderBuild},
      {"no route, game", false, true, true, true, false, false, PaceReason::OlderBuild},
      {"unknown target, game", true, false, true, true, false, false, PaceReason::OlderBuild},
      {"unknown target, fixed", true, false, true, false, false, false, PaceReason::Fixed},
      {"unknown target, adaptive", true, false, true, false, true, false, PaceReason::OlderBuild},
      {"game, fast target", true, true, true, true, true, true, PaceReason::Game},
      {"game, older target", true, true, false, true, true, false, PaceReason::OlderBuild},
      {"fixed pace", true, true, true, false, false, false, PaceReason::Fixed},
      {"older target", true, true, false, false, true, false, PaceReason::OlderBuild},
      {"own battery", true, true, true, false, true, true, PaceReason::OwnBattery},
      {"nothing heard yet", true, true, true, false, true, false, PaceReason::Measuring},
  };
  for (const auto& c : cases) {
    PaceInputs in;
    if (c.route) in.target = seat(2);
    in.target_known = c.known;
    in.target_fast = c.fast;
    in.game = c.game;
    in.adaptive = c.adaptive;
    in.own_battery = c.own_battery;
    std::optional<PaceVerdict> verdict;
    EXPECT_EQ(choose_pace(in, verdict, 0, 0), c.reason) << c.what;
    EXPECT_FALSE(verdict) << c.what;
  }
}

TEST(PointerPace, SteadyAfterTheEighthRoundTrip) {
  Link link;
  for (int i = 0; i < 7; ++i) link.round_trip(500);
  EXPECT_EQ(link.choose(), PaceReason::Measuring);
  EXPECT_FALSE(link.verdict);
  link.round_trip(500);
  const PaceReason steady = link.choose();
  EXPECT_EQ(steady, PaceReason::Steady);
  ASSERT_TRUE(link.verdict);
  EXPECT_TRUE(link.verdict->steady);
  EXPECT_EQ(pace_change_line(PaceReason::Measuring, steady, "desk"),
            "the pointer goes to desk up to 1000 times a second: the link to it is steady and "
            "neither computer is on battery");
  EXPECT_EQ(pace_slot_us(steady), kPointerFastPaceUs);
}

TEST(PointerPace, SteadyHoldsBelow6001) {
  Link link;
  for (int i = 0; i < 8; ++i) link.round_trip(500);
  ASSERT_EQ(link.choose(), PaceReason::Steady);
  link.round_trip(4'000);
  EXPECT_EQ(link.choose(), PaceReason::Steady);
  link.round_trip(6'000);
  EXPECT_EQ(link.choose(), PaceReason::Steady);
  link.round_trip(6'001);
  const PaceReason uneven = link.choose();
  EXPECT_EQ(uneven, PaceReason::Uneven);
  EXPECT_EQ(pace_change_line(PaceReason::Steady, uneven, "desk"),
            "the pointer goes to desk up to 250 times a second: round trips to it were uneven "
            "lately");
  EXPECT_EQ(pace_slot_us(uneven), kPointerSlowPaceUs);
}

TEST(PointerPace, AnUnansweredPingCountsAsItsAge) {
  Link link;
  for (int i = 0; i < 8; ++i) link.round_trip(500);
  ASSERT_EQ(link.choose(), PaceReason::Steady);
  link.stats.note_ping(++link.seq, link.now_us);
  link.now_us += 6'001;
  EXPECT_EQ(link.choose(), PaceReason::Uneven);
}

TEST(PointerPace, UnevenNeedsEightRoundTripsUnder3001ToRecover) {
  Link link;
  link.verdict = PaceVerdict{false, seat(2), link.now_us / 1000};
  for (int i = 0; i < 3; ++i) link.round_trip(500);
  EXPECT_EQ(link.choose(), PaceReason::Uneven) << "a recent uneven verdict holds with few samples";
  for (int i = 0; i < 5; ++i) link.round_trip(3'000);
  EXPECT_EQ(link.choose(), PaceReason::Steady);
}

TEST(PointerPace, VerdictOfAnotherPeerOrTooOldIsNotReused) {
  Link link;
  for (int i = 0; i < 3; ++i) link.round_trip(500);
  link.verdict = PaceVerdict{true, seat(3), link.now_us / 1000};
  EXPECT_EQ(link.choose(), PaceReason::Measuring);
  link.verdict = PaceVerdict{true, seat(2), link.now_us / 1000 - kVerdictKeepMs - 1};
  EXPECT_EQ(link.choose(), PaceReason::Measuring);
  link.verdict = PaceVerdict{true, seat(2), link.now_us / 1000 - kVerdictKeepMs};
  EXPECT_EQ(link.choose(), PaceReason::Steady);
}

TEST(PointerPace, PeerPowerDecides) {
  Link link;
  for (int i = 0; i < 8; ++i) link.round_trip(500);
  ASSERT_EQ(link.choose(), PaceReason::Steady);
  link.round_trip(500, true);
  EXPECT_EQ(link.choose(), PaceReason::PeerBattery);
  link.stats.answer(0, link.now_us, 0, 0, std::nullopt);
  EXPECT_EQ(link.choose(), PaceReason::OlderBuild);
  link.in.game = true;
  EXPECT_EQ(link.choose(), PaceReason::Game);
}

TEST(PointerPace, ChangeLineOnlyWhenThePaceChanges) {
  EXPECT_FALSE(pace_change_line(PaceReason::Measuring, PaceReason::Measuring, "desk"));
  EXPECT_FALSE(pace_change_line(PaceReason::Measuring, PaceReason::Uneven, "desk"));
  EXPECT_FALSE(pace_change_line(PaceReason::Game, PaceReason::Steady, "desk"));
  EXPECT_TRUE(pace_change_line(PaceReason::Game, PaceReason::OwnBattery, "desk"));
}

}  // namespace
}  // namespace korvaned::engine
