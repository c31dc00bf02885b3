// The guest's pointer figures, built alone with a recording context on a clock the test sets:
// which of the guest's pointer datagrams are measured, the waits a ping answer carries, the
// guest's pointer in the status, and the line that sums the figures up once the guest route is
// over.

#include <gtest/gtest.h>

#include "engine/guest/guest_meter.hpp"
#include "kr_api/status.hpp"
#include "kr_rt/clock.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/test_seats.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_rt::log::Level;

constexpr std::string_view kSummary =
    "desk's pointer came in 1 reports over 0 s; while its mouse moved, one arrived every not "
    "measured; each was injected ";

// The meter on "lap", with "desk" (seat 1) paired and its keyboard and mouse here under route 5,
// whose last pointer report was number 1.
struct MeterBench {
  RecordingContext ctx;
  std::shared_ptr<kr_rt::ManualClock> clock = std::make_shared<kr_rt::ManualClock>(1000);
  guest::GuestMeter meter{ctx, ctx.guest_view, clock};
  SeatId host = seat(1);
  MeterBench() {
    ctx.pair(host, "desk");
    ctx.guest_view.state = guest::RouteState::Active;
    ctx.guest_view.seat = host;
    ctx.guest_view.epoch = 5;
    ctx.guest_view.last_pointer_seq = 1;
  }
  // The host's report 1 of route 5, read by the link 3 ms ago.
  void report() { meter.meter(host, 5, 1, std::chrono::steady_clock::now() - kWaited); }
  static constexpr std::chrono::milliseconds kWaited{3};
};

TEST(GuestMeter, OnlyTheReportTheActiveGuestRouteTookIsMeasured) {
  struct Case {
    const char* what;
    guest::RouteState state;
    std::uint8_t sender;
    std::uint32_t epoch;
    std::uint32_t seq;
    bool measured;
  };
  const std::vector<Case> cases = {
      {"the route's last report", guest::RouteState::Active, 1, 5, 1, true},
      {"a route not active yet", guest::RouteState::Waiting, 1, 5, 1, false},
      {"another sender", guest::RouteState::Active, 2, 5, 1, false},
      {"another route", guest::RouteState::Active, 1, 4, 1, false},
      {"a report the route did not take", guest::RouteState::Active, 1, 5, 2, false},
  };
  for (const auto& c : cases) {
    MeterBench b;
    b.ctx.guest_view.state = c.state;
    b.meter.meter(seat(c.sender), c.epoch, c.seq, std::chrono::steady_clock::now());
    ASSERT_EQ(b.meter.stats().has_value(), c.measured) << c.what;
    if (!c.measured) continue;
    EXPECT_EQ(b.meter.stats()->reports, 1u) << c.what;
    EXPECT_EQ(b.meter.stats()->guest, (guest::MeteredGuest{seat(1), 5})) << c.what;
  }
}

TEST(GuestMeter, APingAnswerCarriesTheWaitsOnlyToTheGuest) {
  MeterBench b;
  EXPECT_EQ(b.meter.wait_figures(b.host), (guest::WaitFigures{0, 0})) << "nothing measured yet";
  b.report();
  ASSERT_TRUE(b.meter.stats());
  const guest::WaitFigures figures = b.meter.wait_figures(b.host);
  EXPECT_GE(figures.median, 3'000u);
  EXPECT_EQ(figures.median, figures.p99) << "one sample";
  EXPECT_EQ(b.meter.wait_figures(seat(3)), (guest::WaitFigures{0, 0}));
}

TEST(GuestMeter, TheFiguresAreSummedUpOnceTheRouteIsOver) {
  LogLines logs;
  MeterBench b;
  b.report();
  b.meter.sum_up();
  EXPECT_TRUE(b.meter.stats()) << "the route stands";
  EXPECT_FALSE(logs.has(Level::info, kSummary));

  b.ctx.guest_view.state = guest::RouteState::Vacant;
  b.meter.sum_up();
  EXPECT_FALSE(b.meter.stats());
  EXPECT_TRUE(logs.has(Level::info, kSummary));
  // Summed up once: a later step has nothing more to say.
  LogLines later;
  b.meter.sum_up();
  EXPECT_FALSE(later.has(Level::info, kSummary));
}

TEST(GuestMeter, ANewerRouteOfTheSameGuestSumsUpTheLastOne) {
  LogLines logs;
  MeterBench b;
  b.report();
  b.ctx.guest_view.epoch = 6;
  b.meter.sum_up();
  EXPECT_FALSE(b.meter.stats());
  EXPECT_TRUE(logs.has(Level::info, kSummary));
}

TEST(GuestMeter, TheStatusShowsThePointerOfTheGuestRouteStandingNow) {
  struct Case {
    const char* what;
    int reports;
    guest::RouteState state;
    std::uint8_t seat;
    std::uint64_t epoch;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"the route the figures measure", 2, guest::RouteState::Active, 1, 5, true},
      {"that route held while its host is silent", 2, guest::RouteState::Held, 1, 5, true},
      {"no report yet", 0, guest::RouteState::Active, 1, 5, false},
      {"the guest gone", 2, guest::RouteState::Vacant, 1, 5, false},
      {"another computer's route here", 2, guest::RouteState::Active, 2, 5, false},
      {"a newer route of the same computer", 2, guest::RouteState::Active, 1, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeterBench b;
    b.ctx.pair(seat(2), "tower");
    // Reports 2 ms apart: the second is the route's report 2.
    for (int i = 0; i < c.reports; ++i) {
      if (i > 0) b.clock->advance_us(2'000);
      b.ctx.guest_view.last_pointer_seq = static_cast<std::uint32_t>(i + 1);
      b.meter.meter(b.host, 5, static_cast<std::uint32_t>(i + 1),
                    std::chrono::steady_clock::now() - MeterBench::kWaited);
    }
    b.ctx.guest_view.state = c.state;
    b.ctx.guest_view.seat = seat(c.seat);
    b.ctx.guest_view.epoch = c.epoch;
    kr_api::Status status;
    b.meter.fill_status(status);
    ASSERT_EQ(status.latency.pointer_here.has_value(), c.shown);
    if (!c.shown) continue;
    const kr_api::PointerTaken& here = *status.latency.pointer_here;
    EXPECT_EQ(here.from, "desk");
    EXPECT_EQ(here.gap, (kr_api::Spread{2'000, 2'000}));
    EXPECT_EQ(here.per_second, 500u);
    // Each report waited at least the 3 ms since the link read it.
    ASSERT_TRUE(here.wait);
    EXPECT_GE(here.wait->p50_us, 3'000u);
    EXPECT_GE(here.wait->p99_us, here.wait->p50_us);
  }
}

}  // namespace
}  // namespace korvaned::engine::testing
