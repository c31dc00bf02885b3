#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/guest/guest_stats.hpp"
#include "engine/route/route_stats.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine {
namespace {

using kr_core::measure::Snapshot;
using testing::seat;

Snapshot of(const std::vector<std::uint64_t>& samples) {
  Snapshot s;
  for (std::uint64_t v : samples) s.add(v);
  return s;
}

TEST(RouteFigures, MillisecondText) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0.00"},
      {50, "0.05"},
      {94, "0.09"},
      {95, "0.1"},
      {3'000, "3.0"},
      {4'200, "4.2"},
      {9'949, "9.9"},
      {9'950, "10"},
      {83'000, "83"},
      {120'400, "120"},
      {4'294'967'295, "4294967"},
  };
  for (const auto& [us, text] : cases) EXPECT_EQ(ms_text(us), text) << us;
}

TEST(RouteFigures, PercentileText) {
  EXPECT_EQ(percentile_text(Snapshot{}), "not measured");
  EXPECT_EQ(percentile_text(of({3'000})), "3.0 ms (99 in 100 within 3.0 ms, the longest 3.0 ms)");
  // Medians are bucket upper bounds: 100 falls in the bucket that ends at 111.
  EXPECT_EQ(percentile_text(of({100, 300, 40'000})),
            "0.3 ms (99 in 100 within 40 ms, the longest 40 ms)");
}

TEST(RouteFigures, AnswersMatchPingsAndKeepWhatThePeerSaid) {
  RouteStats stats;
  for (std::uint32_t seq = 1; seq <= 10; ++seq) stats.note_ping(seq, seq * 1'000);
  ASSERT_EQ(stats.pending.size(), kPingRing);
  EXPECT_EQ(stats.pending.front().seq, 3u);  // the oldest two fell out of the ring

  // An unknown number changes no ping, yet the power it says counts.
  stats.answer(99, 20'000, 0, 0, std::nullopt);
  EXPECT_EQ(stats.pending.size(), kPingRing);
  EXPECT_EQ(stats.peer_power, PeerPower::NotSaid);
  EXPECT_EQ(stats.round_trips.whole_life().count, 0u);
  EXPECT_FALSE(stats.peer_delay);

  // The answer to ping 5 stands for 3 and 4 as well.
  stats.answer(5, 5'700, 120, 900, false);
  EXPECT_EQ(stats.pending.front().seq, 6u);
  EXPECT_EQ(stats.round_trips.whole_life().count, 1u);
  EXPECT_EQ(stats.round_trips.whole_life().max, 700u);
  EXPECT_EQ(stats.peer_power, PeerPower::Mains);
  ASSERT_TRUE(stats.peer_delay);
  EXPECT_EQ(stats.peer_delay->p50_us, 120u);
  EXPECT_EQ(stats.peer_delay->at_us, 5'700u);

  // An answer stamped before its ping counts 0; figures of 0 leave the last statement.
  stats.answer(6, 10, 0, 0, true);
  EXPECT_EQ(stats.round_trips.whole_life().max, 700u);
  EXPECT_EQ(stats.round_trips.whole_life().count, 2u);
  EXPECT_EQ(stats.peer_power, PeerPower::Battery);
  EXPECT_EQ(stats.peer_delay->p99_us, 900u);
}

TEST(RouteFigures, SummaryLine) {
  RouteStats stats;
  stats.started_us = 1'000'000;
  EXPECT_FALSE(route_summary(stats, "desk", 9'000'000)) << "no datagram left, no line";

  stats.datagrams = 11;
  stats.pace_us = 4'000;
  EXPECT_EQ(*route_summary(stats, "desk", 3'500'000),
            "the pointer went to desk in 11 reports over 2 s, at most one every 4.0 ms; while the "
            "mouse moved, one left every not measured; motion waited not measured here before "
            "its report left; a round trip took not measured; desk did not say how long reports "
            "wait there");

  // Ten intervals of 8,300 µs: 120 a second.
  for (int i = 0; i < 10; ++i) stats.intervals.record(2'000'000, 8'300);
  stats.waits.record(2'000'000, 3'000);
  stats.round_trips.record(2'000'000, 1'000);
  stats.peer_delay = requests::ThereReport{500, 2'000, 2'000'000};
  EXPECT_EQ(*route_summary(stats, "desk", 3'500'000),
            "the pointer went to desk in 11 reports over 2 s, at most one every 4.0 ms; while the "
            "mouse moved, one left every 8.3 ms (99 in 100 within 8.3 ms, the longest 8.3 ms), "
            "120 a second; motion waited 3.0 ms (99 in 100 within 3.0 ms, the longest 3.0 ms) "
            "here before its report left; a round trip took 1.0 ms (99 in 100 within 1.0 ms, "
            "the longest 1.0 ms); desk last said it injects a report 0.5 ms after its link read "
            "it (99 in 100 within 2.0 ms): about 4.0 ms from this computer's capture to desk's "
            "OS");
}

TEST(GuestFigures, GapsAndWaits) {
  std::optional<guest::GuestStats> meter;
  const guest::MeteredGuest who{seat(2), 7};
  guest::GuestStats& m = guest::GuestStats::start(meter, who, 1'000);
  m.record(10'000, 40);
  EXPECT_EQ(m.gaps.whole_life().count, 0u) << "the first report has no gap";
  EXPECT_EQ(m.waits.whole_life().count, 1u);
  m.record(110'000, 40);  // 100,000 µs: the pointer rested
  EXPECT_EQ(m.gaps.whole_life().count, 0u);
  m.record(209'999, 40);  // 99,999 µs
  EXPECT_EQ(m.gaps.whole_life().count, 1u);
  EXPECT_EQ(m.reports, 3u);

  // A second start keeps the meter as it is.
  guest::GuestStats::start(meter, guest::MeteredGuest{seat(3), 8}, 500'000);
  EXPECT_EQ(meter->guest, who);
  EXPECT_EQ(meter->started_us, 1'000u);
}

TEST(GuestFigures, WaitFigures) {
  EXPECT_EQ(guest::GuestStats::wait_figures(nullptr, 0), (guest::WaitFigures{0, 0}));
  std::optional<guest::GuestStats> meter;
  auto& m = guest::GuestStats::start(meter, {seat(2), 1}, 0);
  EXPECT_EQ(guest::GuestStats::wait_figures(&m, 0), (guest::WaitFigures{0, 0}));
  m.record(10, 0);
  EXPECT_EQ(guest::GuestStats::wait_figures(&m, 10), (guest::WaitFigures{1, 1}));
  // The median is its bucket's upper bound; the 99th percentile is capped at 65,535.
  m.record(20, 200'000);
  EXPECT_EQ(guest::GuestStats::wait_figures(&m, 20), (guest::WaitFigures{15, 65'535}));
}

TEST(GuestFigures, OnlyTheMeasuredGuestAsks) {
  std::optional<guest::GuestStats> meter;
  const guest::MeteredGuest who{seat(2), 7};
  EXPECT_EQ(guest::GuestStats::for_asker(meter, who, seat(2)), nullptr);
  guest::GuestStats::start(meter, who, 0);
  struct Case {
    const char* what;
    std::optional<guest::MeteredGuest> current;
    kr_core::id::SeatId asker;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"the guest itself", who, seat(2), true},
      {"another asker", who, seat(3), false},
      {"a newer route of the same guest", guest::MeteredGuest{seat(2), 8}, seat(2), false},
      {"no guest now", std::nullopt, seat(2), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guest::GuestStats::for_asker(meter, c.current, c.asker) != nullptr, c.answered)
        << c.what;
  }
}

TEST(GuestFigures, SummaryLine) {
  std::optional<guest::GuestStats> meter;
  auto& m = guest::GuestStats::start(meter, {seat(2), 1}, 1'000'000);
  EXPECT_FALSE(guest::guest_summary(m, "desk", 5'000'000));
  m.record(2'000'000, 50);
  EXPECT_EQ(*guest::guest_summary(m, "desk", 4'500'000),
            "desk's pointer came in 1 reports over 3 s; while its mouse moved, one arrived every "
            "not measured; each was injected 0.05 ms (99 in 100 within 0.05 ms, the longest 0.05 "
            "ms) after this computer's link read it");
  m.record(2'004'000, 50);
  EXPECT_NE(guest::guest_summary(m, "desk", 4'500'000)->find(", 250 a second;"), std::string::npos);
}

}  // namespace
}  // namespace korvaned::engine
