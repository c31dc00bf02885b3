#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/monitor/monitor_reads.hpp"
#include "kr_test/test_seats.hpp"

namespace korvaned::engine {
namespace {

using kr_rt::log::Level;
using testing::seat;

std::string text_of(const MonitorShows& s) {
  switch (s.kind) {
    case MonitorShows::Kind::Here:
      return "this computer";
    case MonitorShows::Kind::Seat:
      return "seat " + std::to_string(s.seat.bytes()[0]);
    case MonitorShows::Kind::Nobody:
      break;
  }
  return "no computer it knows";
}

TEST(MonitorWrites, LineNoticeAndWhatTheMonitorShows) {
  const MonitorShows before = MonitorShows::of(seat(2));
  const MonitorShows owner = MonitorShows::here();
  struct Case {
    std::uint8_t value;
    std::optional<std::string> error;
    std::string line;
    std::optional<std::string_view> notice;
    MonitorShows after;
  };
  const std::vector<Case> cases = {
      {1, std::nullopt, "monitor input 15 sent in 1234 ms", std::nullopt, owner},
      {0, std::nullopt, "monitor input 15 of unknown outcome in 1234 ms", "monitor_write_unsure",
       MonitorShows::nobody()},
      {2, "no answer",
       "monitor input 15 not sent, so the monitor did not move in 1234 ms: no answer",
       "monitor_write_not_sent", before},
      {3, "bus",
       "monitor input 15 failed on the bus, so the monitor may or may not have moved in "
       "1234 ms: bus",
       "monitor_write_unsure", MonitorShows::nobody()},
      {4, std::nullopt, "monitor input 15 refused in 1234 ms", "monitor_write_refused", before},
      {9, std::nullopt, "monitor input 15 of unknown outcome in 1234 ms", "monitor_write_unsure",
       MonitorShows::nobody()},
  };
  for (const auto& c : cases) {
    const WriteOutcome o = write_outcome(c.value);
    EXPECT_EQ(monitor_write_line(15, o, 1234, c.error), c.line);
    EXPECT_EQ(write_outcome_notice(o), c.notice) << int(c.value);
    EXPECT_EQ(shows_after_write(before, o, owner), c.after) << int(c.value);
  }
}

TEST(MonitorReads, HoldOffKeepsTheLaterTime) {
  MonitorReads r;
  r.hold_off(0, 5'000);
  r.hold_off(1'000, 1'000);
  EXPECT_EQ(r.not_before, 5'000u);
  r.hold_off(1'000, 6'000);
  EXPECT_EQ(r.not_before, 7'000u);
}

TEST(MonitorReads, AnUnchangedMonitorIsReadAfter5_5_10_20_30_30) {
  MonitorReads r;
  r.armed = true;
  r.at = 0;
  MonitorShows shows = MonitorShows::nobody();
  std::uint64_t now = 0;
  std::vector<std::uint64_t> gaps;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(r.due(now, false));
    r.pending = true;
    ASSERT_FALSE(r.due(now, false)) << "one read at a time";
    r.read_input(15, MonitorShows::here(), shows, true, now, text_of);
    gaps.push_back(r.at - now);
    now = r.at;
  }
  EXPECT_EQ(gaps,
            (std::vector<std::uint64_t>{5'000, 5'000, 10'000, 20'000, 30'000, 30'000, 30'000}));
  EXPECT_EQ(shows, MonitorShows::here());
  EXPECT_FALSE(r.due(now - 1, false));
  EXPECT_FALSE(r.due(now, true)) << "not while a write is in flight";
  r.not_before = now + 1;
  EXPECT_FALSE(r.due(now, false));
}

TEST(MonitorReads, FailuresSayOnceThenWarnWithSixAndStop) {
  MonitorReads r;
  r.armed = true;
  std::uint64_t now = 0;
  auto first = r.read_failed("no reply...", now);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (MonitorNote{Level::info,
                                 "the monitor did not say which input it shows (no reply); it "
                                 "is read again in 5 s"}));
  for (int i = 2; i <= 5; ++i) {
    now = r.at;
    EXPECT_FALSE(r.read_failed("no reply", now)) << "failure " << i;
  }
  now = r.at;
  EXPECT_TRUE(r.due(now, false));
  const std::string warn =
      "the monitor did not say which input it shows (no reply), 6 times in a row: whose picture "
      "is up is known from the next switch, or read again when the pointer is pushed at an edge "
      "that leads on only if it shows this computer";
  EXPECT_EQ(r.read_failed("no reply", now), (MonitorNote{Level::warn, warn}));
  EXPECT_FALSE(r.due(r.at, false)) << "six failures stop the periodic reads";
  EXPECT_EQ(r.read_failed("no reply.", r.at), (MonitorNote{Level::warn, warn})) << "still 6";
  EXPECT_EQ(r.failures, 7u);
}

TEST(MonitorReads, AFirstFailureWithTheTimerDisarmedSaysNothing) {
  MonitorReads r;
  EXPECT_FALSE(r.read_failed("gone", 0));
  EXPECT_EQ(r.failures, 1u);
}

TEST(MonitorReads, ReadInputs) {
  struct Case {
    const char* what;
    MonitorShows before;
    MonitorShows owner;
    bool settled;
    MonitorShows after;
    std::optional<MonitorNote> note;
    std::uint64_t interval_after;
  };
  const MonitorShows here = MonitorShows::here();
  const MonitorShows two = MonitorShows::of(seat(2));
  const MonitorShows none = MonitorShows::nobody();
  const std::vector<Case> cases = {
      {"read before a switch", here, two, false, here,
       MonitorNote{Level::debug,
                   "the monitor showed input 7, read before a switch that may have changed it: "
                   "let go"},
       20'000},
      {"unknown and unknown", none, none, true, none,
       MonitorNote{Level::info,
                   "the monitor shows input 7, which the monitor setup here gives no computer: "
                   "whose picture is up is known from the first switch, or from a read once it "
                   "shows a computer"},
       20'000},
      {"unknown where known", two, none, true, none,
       MonitorNote{Level::info,
                   "the monitor shows input 7, which the monitor setup here gives no computer, "
                   "where this computer had it showing seat 2: it was switched by hand, and its "
                   "edges stay closed until it shows a computer again"},
       5'000},
      {"the same", two, two, true, two, std::nullopt, 20'000},
      {"known after unknown", none, two, true, two,
       MonitorNote{Level::info, "the monitor shows input 7 now, the input of seat 2"}, 5'000},
      {"switched by hand", here, two, true, two,
       MonitorNote{Level::info,
                   "the monitor shows input 7 now, the input of seat 2, where this computer had "
                   "it showing this computer: it was switched by hand, with its own button or "
                   "another program, and the screens' edges follow it"},
       5'000},
  };
  for (const auto& c : cases) {
    MonitorReads r;
    r.armed = true;
    r.interval = 10'000;
    r.failures = 3;
    r.pending = true;
    MonitorShows shows = c.before;
    EXPECT_EQ(r.read_input(7, c.owner, shows, c.settled, 1'000, text_of), c.note) << c.what;
    EXPECT_EQ(shows, c.after) << c.what;
    EXPECT_EQ(r.interval, c.interval_after) << c.what;
    EXPECT_FALSE(r.pending) << c.what;
    EXPECT_EQ(r.failures, 0u) << c.what;
  }
}

TEST(MonitorReads, AnUnknownInputIsSaidOnceInARow) {
  MonitorReads r;
  MonitorShows shows = MonitorShows::nobody();
  const auto none = MonitorShows::nobody();
  EXPECT_TRUE(r.read_input(7, none, shows, true, 0, text_of));
  EXPECT_FALSE(r.read_input(7, none, shows, true, 0, text_of));
  EXPECT_TRUE(r.read_input(8, none, shows, true, 0, text_of));
}

TEST(MonitorReads, AnEmptyAnswerMakesTheMonitorBusy) {
  MonitorReads r;
  r.armed = true;
  r.pending = true;
  r.read_empty();
  EXPECT_TRUE(r.busy);
  EXPECT_FALSE(r.armed);
  EXPECT_FALSE(r.pending);
}

}  // namespace
}  // namespace korvaned::engine
