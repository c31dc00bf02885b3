#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "kr_core/gate/move_failed.hpp"

#include "guest_fixture.hpp"

namespace korvaned::engine::guest::testing {
namespace {

using Op = sim::SimInjector::Call::Op;

std::vector<InputEvent> ups(std::initializer_list<kr_core::keys::Usage> keys) {
  std::vector<InputEvent> out;
  for (auto u : keys) out.push_back(InputEvent::key(false, u));
  return out;
}

TEST(GuestDriver, PrepareActivateAndKeysReachTheInjector) {
  GuestBench b;
  b.feed(b.prepare());
  ASSERT_EQ(b.state(), RouteState::Waiting);
  ASSERT_EQ(b.injector.calls().size(), 1u);
  EXPECT_EQ(b.injector.calls()[0].op, Op::Begin);
  EXPECT_TRUE(b.injector.calls()[0].b);
  auto ready = b.outlets.sent_of<msg::Ready>();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], (msg::Ready{b.epoch, true, false, true}));

  b.feed(event::Peer{b.host, msg::Activate{b.epoch, true, false}});
  EXPECT_EQ(b.state(), RouteState::Active);
  EXPECT_EQ(b.injector.calls()[1].op, Op::Locks);
  EXPECT_TRUE(b.injector.calls()[1].a);
  EXPECT_EQ(b.outlets.sent_of<msg::Active>(), std::vector<msg::Active>{{b.epoch}});
  EXPECT_TRUE(b.outlets.logged(Level::info, "desk's keyboard and mouse are on this computer now"));
  EXPECT_EQ(b.outlets.withdrawn_seats, std::vector<SeatId>{b.host});

  b.injector.clear();
  b.key(true, kA, 1, 10, 5);
  b.key(true, kA, 2, 10, 5);  // already held: nothing
  b.key(false, kA, 3, 10, 5);
  b.key(false, kA, 4, 10, 5);  // not held: nothing
  std::vector<InputEvent> want = {InputEvent::move(10, 5), InputEvent::key(true, kA),
                                  InputEvent::key(false, kA)};
  EXPECT_EQ(b.injector.injected(), want);
}

TEST(GuestDriver, RefusalsNameTheirReasonAndDetail) {
  struct Case {
    std::string name;
    std::function<void(event::Prepare&, GuestBench&)> change;
    msg::RefusalReason reason;
    std::string detail;
  };
  std::vector<Case> cases = {
      {"unknown devices", [](event::Prepare& p, GuestBench&) { p.unknown_devices = 0x2a0; },
       msg::RefusalReason::UnknownDevice, "device bits 0x2a0"},
      {"keyboard", [](event::Prepare& p, GuestBench&) { p.keyboard_granted = false; },
       msg::RefusalReason::NotAllowed, "the keyboard is not allowed"},
      {"mouse", [](event::Prepare& p, GuestBench&) { p.pointer_granted = false; },
       msg::RefusalReason::NotAllowed, "the mouse is not allowed"},
      {"monitor alone",
       [](event::Prepare& p, GuestBench&) {
         p.keyboard = p.pointer = false;
         p.monitor = true;
       },
       msg::RefusalReason::NotAllowed,
       "a switch of the monitor alone, and the monitor is not allowed"},
      {"own keyboard away", [](event::Prepare& p, GuestBench&) { p.own_keyboard = 1; },
       msg::RefusalReason::KeyboardAway, ""},
      {"own keys held back", [](event::Prepare& p, GuestBench&) { p.own_keyboard = 3; },
       msg::RefusalReason::KeysHeldBack, ""},
      {"another host",
       [](event::Prepare& p, GuestBench& b) {
         b.activate();
         p.sender = seat(2);
       },
       msg::RefusalReason::Busy, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestBench b;
    event::Prepare p = b.prepare();
    c.change(p, b);
    RouteState before = b.state();
    b.outlets.clear();
    b.feed(p);
    auto refused = b.outlets.sent_of<msg::Refusal>();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], (msg::Refusal{b.epoch, c.reason, c.detail}));
    EXPECT_EQ(b.state(), before);
    std::string reason(kr_core::gate::refusal_sentence(static_cast<std::uint8_t>(c.reason)));
    std::string name = p.sender == b.host ? "desk" : p.sender.fingerprint();
    std::string line = c.detail.empty() ? "refused " + name + "'s keyboard and mouse: " + reason
                                        : "refused " + name + "'s keyboard and mouse: " + reason +
                                              " (" + c.detail + ")";
    EXPECT_TRUE(b.outlets.logged(Level::info, line)) << line;
  }
}

TEST(GuestDriver, PanicKeepsTheHostOutForAMinute) {
  GuestBench b;
  b.activate();
  b.key(true, kA, 1);
  b.injector.clear();
  b.feed(event::Panic{});
  EXPECT_EQ(b.state(), RouteState::Vacant);
  EXPECT_EQ(b.injector.injected(), ups({kA}));
  EXPECT_EQ(b.injector.calls().back().op, Op::Flush);
  auto aborts = b.outlets.sent_of<msg::Abort>();
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].reason, msg::AbortReason::TargetPanic);
  EXPECT_TRUE(b.outlets.logged(Level::info,
                               "the panic chord here ended desk's keyboard and mouse on this "
                               "computer, and keeps it out for 1 minute, however it asks"));
  EXPECT_TRUE(b.outlets.logged(
      Level::info,
      "desk's keyboard and mouse left this computer by the panic chord here; every "
      "key it held here is up"));

  struct Step {
    std::uint64_t after_ms;
    std::optional<std::string> detail;  // none: accepted
  };
  for (Step s : {Step{30000, "for about 30 more seconds"}, Step{29000, "for about 1 more seconds"},
                 Step{1000, std::nullopt}}) {
    b.clock.advance(s.after_ms);
    b.outlets.clear();
    b.feed(b.prepare());
    auto refused = b.outlets.sent_of<msg::Refusal>();
    if (s.detail) {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].reason, msg::RefusalReason::PanicBlock);
      EXPECT_EQ(refused[0].detail, *s.detail);
    } else {
      EXPECT_TRUE(refused.empty());
      EXPECT_EQ(b.state(), RouteState::Waiting);
    }
  }
}

TEST(GuestDriver, PanicBlockDetailCountsSecondsThenMinutes) {
  struct Case {
    std::uint64_t ms;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{1, "for about 1 more seconds"},
                                         {59999, "for about 59 more seconds"},
                                         {60000, "for about 1 more minute"},
                                         {60999, "for about 1 more minute"},
                                         {61000, "for about 2 more minutes"},
                                         {120000, "for about 2 more minutes"}}) {
    EXPECT_EQ(panic_block_detail(c.ms), c.text) << c.ms;
  }
}

TEST(GuestDriver, EndingLetsGoInTheBuiltReleaseOrder) {
  GuestBench b;
  b.activate();
  std::uint32_t seq = 1;
  for (auto u : {kShift, kButton1, kA, kCtrl, kB}) b.key(true, u, seq++);
  b.injector.clear();
  b.feed(event::Peer{b.host, msg::Release{b.epoch}});
  EXPECT_EQ(b.injector.injected(), ups({kA, kB, kButton1, kShift, kCtrl}));
  EXPECT_TRUE(b.injector.down().empty());
  EXPECT_EQ(b.outlets.sent_of<msg::Released>(), std::vector<msg::Released>{{b.epoch}});
  EXPECT_TRUE(b.outlets.logged(Level::info,
                               "desk's keyboard and mouse left this computer as it asked; every "
                               "key it held here is up"));
  EXPECT_TRUE(b.driver.route().begin_flags.flushed);
}

TEST(GuestDriver, ReleaseFromAComputerWithoutARouteIsStillAnswered) {
  GuestBench b;
  b.feed(event::Peer{seat(2), msg::Release{77}});
  EXPECT_EQ(b.outlets.sent_of<msg::Released>(), std::vector<msg::Released>{{77}});
  EXPECT_TRUE(b.injector.calls().empty());
}

TEST(GuestDriver, ActivateOutOfStepIsRefusedNotReady) {
  GuestBench b;
  b.feed(event::Peer{b.host, msg::Activate{b.epoch, false, false}});
  b.feed(b.prepare());
  b.feed(event::Peer{b.host, msg::Activate{b.epoch + 1, false, false}});
  auto refused = b.outlets.sent_of<msg::Refusal>();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].reason, msg::RefusalReason::NotReady);
  EXPECT_EQ(refused[1].epoch, b.epoch + 1);
  EXPECT_EQ(b.state(), RouteState::Waiting);
}

TEST(GuestDriver, PointerStateOlderThanAKeyRecordMovesNothing) {
  GuestBench b;
  b.activate();
  b.key(true, kA, 5, 40, 40);
  b.injector.clear();
  auto epoch = static_cast<std::uint32_t>(b.epoch);
  b.feed(event::PointerState{b.host, epoch, 4, 30, 30, 1, 2, 1});
  std::vector<InputEvent> want = {InputEvent::scroll(0, 2), InputEvent::scroll(1, 0),
                                  InputEvent::pointer_mode(0)};
  EXPECT_EQ(b.injector.injected(), want);
  b.injector.clear();
  b.feed(event::PointerState{b.host, epoch, 6, 45, 38, 1, 2, 2});
  want = {InputEvent::move(5, -2), InputEvent::pointer_mode(1), InputEvent::pointer_mode(2)};
  EXPECT_EQ(b.injector.injected(), want);
  b.injector.clear();
  // A stale datagram (not newer than the last pointer one) does nothing.
  b.feed(event::PointerState{b.host, epoch, 6, 99, 99, 9, 9, 0});
  EXPECT_TRUE(b.injector.injected().empty());
  // Another epoch's datagram does nothing either.
  b.feed(event::PointerState{b.host, 3, 9, 99, 99, 9, 9, 0});
  EXPECT_TRUE(b.injector.injected().empty());
  // The route's end ends the pointer mode before letting go of the keys.
  b.feed(event::Peer{b.host, msg::Release{b.epoch}});
  want = {InputEvent::pointer_mode(3), InputEvent::key(false, kA)};
  EXPECT_EQ(b.injector.injected(), want);
}

// The host's totals wrap at 32 bits: each step moves by the wrapped change, held within what
// one step may move.
TEST(GuestDriver, ExtremeAndWrappingTotalsMoveByTheWrappedChange) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Totals {
    std::int32_t x, y, wheel_x, wheel_y;
  };
  struct Case {
    const char* what;
    Totals from, to;
    std::int32_t dx, dy, wheel_x, wheel_y;
  };
  const Case cases[] = {
      {"ordinary", {100, -5, 7, 0}, {130, -20, 9, -3}, 30, -15, 2, -3},
      {"max to min wraps forward",
       {kMax, kMin, kMax, kMin},
       {kMin, kMax, kMin, kMax},
       1,
       -1,
       1,
       -1},
      {"just before and after the wrap",
       {kMax - 10, kMin + 10, 0, 0},
       {kMin + 10, kMax - 10, 0, 0},
       21,
       -21,
       0,
       0},
      {"half the range is capped",
       {0, 0, 0, 0},
       {kMax, kMin, kMax, kMin},
       32767,
       -32767,
       16 * 7680,
       -16 * 7680},
      {"just past one step", {-1, 1, 0, 0}, {32767, -32767, 0, 0}, 32767, -32767, 0, 0},
      {"within one step",
       {kMin, kMax, 0, 0},
       {kMin + 32767, kMax - 32767, 0, 0},
       32767,
       -32767,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool key_record : {false, true}) {
      SCOPED_TRACE(key_record ? "key records" : "pointer states");
      GuestBench b;
      b.activate();
      auto epoch = static_cast<std::uint32_t>(b.epoch);
      auto send = [&](std::uint32_t seq, Totals t, bool down) {
        if (key_record) {
          b.key(down, kB, seq, t.x, t.y);
        } else {
          b.feed(event::PointerState{b.host, epoch, seq, t.x, t.y, t.wheel_x, t.wheel_y, 0});
        }
      };
      send(1, c.from, true);
      b.injector.clear();
      send(2, c.to, false);
      std::vector<InputEvent> want;
      if (c.dx != 0 || c.dy != 0) want.push_back(InputEvent::move(c.dx, c.dy));
      if (key_record) {
        want.push_back(InputEvent::key(false, kB));
      } else {
        if (c.wheel_y != 0) want.push_back(InputEvent::scroll(0, c.wheel_y));
        if (c.wheel_x != 0) want.push_back(InputEvent::scroll(c.wheel_x, 0));
      }
      EXPECT_EQ(b.injector.injected(), want);
    }
  }
}

TEST(GuestDriver, PowerKeysAndDisallowedDevicesAreDropped) {
  GuestBench b;
  event::Prepare p = b.prepare();
  p.pointer = false;
  b.feed(p);
  b.feed(event::Peer{b.host, msg::Activate{b.epoch, false, false}});
  b.injector.clear();
  std::uint32_t seq = 1;
  for (kr_core::keys::Usage u : {kr_core::keys::Usage{0x01, 0x81}, kr_core::keys::Usage{0x01, 0x83},
                                 kr_core::keys::Usage{0x0C, 0x30}, kr_core::keys::Usage{0x0C, 0x34},
                                 kr_core::keys::Usage{0x07, 0x66}, kButton1}) {
    b.key(true, u, seq++, 50, 50);
  }
  EXPECT_TRUE(b.injector.injected().empty());
}

TEST(GuestDriver, QuietHostLetsGoOfLettersButNotOfModifiersOrButtons) {
  GuestBench b;
  b.activate();
  b.key(true, kShift, 1);
  b.key(true, kButton1, 2);
  b.key(true, kA, 3);
  EXPECT_EQ(b.driver.route().next_deadline(), b.clock.now_ms() + 600);
  b.injector.clear();
  b.clock.advance(599);
  b.feed(event::Tick{});
  EXPECT_TRUE(b.injector.injected().empty());
  b.clock.advance(1);
  b.feed(event::Tick{});
  EXPECT_EQ(b.injector.injected(), ups({kA}));
  EXPECT_EQ(b.driver.route().next_deadline(), b.clock.now_ms() - 600 + 1500);
  b.injector.clear();
  b.feed(event::Peer{b.host, msg::Release{b.epoch}});
  EXPECT_EQ(b.injector.injected(), ups({kButton1, kShift}));
}

TEST(GuestDriver, OwnRepeatFollowsDelayAndIntervalWhileTheHostTalks) {
  GuestBench b;
  b.driver.route().repeat_delay = 400;
  b.driver.route().repeat_interval = 50;
  b.activate();
  std::uint64_t t0 = b.clock.now_ms();
  b.key(true, kA, 1);
  EXPECT_EQ(b.driver.route().next_deadline(), t0 + 400);
  b.injector.clear();
  b.clock.set(t0 + 300);
  b.feed(event::Lease{b.host, static_cast<std::uint32_t>(b.epoch)});
  b.clock.set(t0 + 400);
  b.feed(event::Tick{});
  b.clock.set(t0 + 450);
  b.feed(event::Tick{});
  ASSERT_EQ(b.injector.calls().size(), 2u);
  EXPECT_EQ(b.injector.calls()[0].op, Op::Repeat);
  EXPECT_EQ(b.injector.calls()[1].usage, kA);
  // Quiet for 600 ms: the repeat time moves on but nothing repeats.
  b.clock.set(t0 + 900);
  b.feed(event::Tick{});
  EXPECT_EQ(b.injector.calls().size(), 2u);
  EXPECT_EQ(b.driver.route().repeat_next, t0 + 950);
  b.key(false, kA, 2);
  EXPECT_FALSE(b.driver.route().repeat_pending);
}

TEST(GuestDriver, SilenceHoldsTheRouteAndAnActivateResumesIt) {
  GuestBench b;
  b.activate();
  b.key(true, kA, 1);
  b.injector.clear();
  b.outlets.clear();
  b.clock.advance(1500);
  b.feed(event::Tick{});
  EXPECT_EQ(b.state(), RouteState::Held);
  EXPECT_EQ(b.injector.injected(), ups({kA}));
  std::string silent =
      "desk stopped answering: every key it held here was released, and its keyboard comes back "
      "if it answers within 5 seconds";
  EXPECT_TRUE(b.outlets.logged(Level::warn, silent));
  ASSERT_EQ(b.outlets.problems.size(), 1u);
  EXPECT_EQ(b.outlets.problems[0].said.code, "input_guest_silent");
  EXPECT_EQ(b.outlets.problems[0].seat, b.host);

  b.injector.clear();
  b.feed(event::Peer{b.host, msg::Activate{b.epoch, false, false}});
  EXPECT_EQ(b.state(), RouteState::Active);
  EXPECT_TRUE(b.injector.calls().empty());  // no lock matching on a resume
  EXPECT_EQ(b.outlets.sent_of<msg::Active>().size(), 1u);
}

TEST(GuestDriver, AHeldRouteEndsAndGivesThePictureBack) {
  struct Case {
    bool monitor;
    bool written_before;
    bool gives_back;
  };
  for (Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.monitor << c.written_before);
    GuestBench b;
    b.activate(c.monitor);
    if (c.written_before) b.feed(event::Peer{b.host, msg::PanelWrite{b.epoch, 0x11}});
    b.outlets.clear();
    std::uint64_t quiet_from = b.clock.now_ms();
    b.clock.advance(1500);
    b.feed(event::Tick{});
    ASSERT_EQ(b.state(), RouteState::Held);
    EXPECT_EQ(b.driver.route().next_deadline(), quiet_from + 5000);
    b.clock.set(quiet_from + 4999);
    b.feed(event::Tick{});
    EXPECT_EQ(b.state(), RouteState::Held);
    b.clock.set(quiet_from + 5000);
    b.feed(event::Tick{});
    EXPECT_EQ(b.state(), RouteState::Vacant);
    EXPECT_EQ(b.outlets.writes,
              c.gives_back ? std::vector<std::uint8_t>{0x0F} : std::vector<std::uint8_t>{});
    EXPECT_EQ(b.outlets.logged(Level::info,
                               "the other computer stopped answering with the picture here, so "
                               "it was sent back to it (input 15)"),
              c.gives_back);
    EXPECT_TRUE(b.outlets.logged(Level::warn,
                                 "desk's keyboard and mouse left this computer because it "
                                 "stopped answering; every key it held here is up"));
    EXPECT_EQ(b.outlets.problems.back().said.code, "input_guest_link_lost");
  }
}

TEST(GuestDriver, LinkDownHoldsAnActiveRouteAndEndsAnEarlierOne) {
  GuestBench b;
  b.activate();
  b.feed(event::LinkDown{seat(2)});
  EXPECT_EQ(b.state(), RouteState::Active);
  b.feed(event::LinkDown{b.host});
  EXPECT_EQ(b.state(), RouteState::Held);

  GuestBench w;
  w.feed(w.prepare());
  w.feed(event::LinkDown{w.host});
  EXPECT_EQ(w.state(), RouteState::Vacant);
  EXPECT_EQ(w.driver.route().ended->epoch, w.epoch);
}

TEST(GuestDriver, AnUnfinishedMoveEndsAtItsDeadline) {
  GuestBench b;
  b.feed(b.prepare());
  EXPECT_EQ(b.driver.route().next_deadline(), b.clock.now_ms() + 20000);
  b.clock.advance(19999);
  b.feed(event::Tick{});
  EXPECT_EQ(b.state(), RouteState::Waiting);
  b.clock.advance(1);
  b.feed(event::Tick{});
  EXPECT_EQ(b.state(), RouteState::Vacant);
  EXPECT_TRUE(b.outlets.logged(Level::warn,
                               "desk's keyboard and mouse left this computer because it never "
                               "finished the move; every key it held here is up"));
  EXPECT_EQ(b.outlets.problems.back().said.code, "input_guest_timeout");
}

TEST(GuestDriver, AFailedBeginRefusesAndPostsTheProblem) {
  GuestBench b;
  b.injector.begin_error = "no session";
  b.feed(b.prepare());
  EXPECT_EQ(b.state(), RouteState::Vacant);
  auto refused = b.outlets.sent_of<msg::Refusal>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], (msg::Refusal{b.epoch, msg::RefusalReason::CannotType, "no session"}));
  EXPECT_TRUE(
      b.outlets.logged(Level::warn, "this computer cannot type into itself now: no session"));
  ASSERT_GE(b.outlets.problems.size(), 2u);
  EXPECT_EQ(b.outlets.problems[0].said,
            kr_api::Said::make("input_inject_failed").with("why", "no session"));
  EXPECT_EQ(b.outlets.problems[1].said.code, "input_guest_cannot_type");
}

TEST(GuestDriver, InjectionFailuresByClass) {
  struct Case {
    InjectClass kind;
    RouteState after;
    std::optional<msg::AbortReason> abort;
    Level level;
    std::string sentence;
  };
  std::vector<Case> cases = {
      {InjectClass::Blocked, RouteState::Active, std::nullopt, Level::warn,
       "typing into this computer is blocked for now, so every key from the other computer was "
       "released and the route waits: boom"},
      {InjectClass::NobodyTypes, RouteState::Vacant, msg::AbortReason::Locked, Level::info,
       "nobody can type into this computer now, so every key from the other computer was "
       "released and its keyboard and mouse were sent home: boom"},
      {InjectClass::Other, RouteState::Vacant, msg::AbortReason::Failed, Level::warn,
       "typing into this computer stopped working, so every key from the other computer was "
       "released and its keyboard and mouse were sent home: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    GuestBench b;
    b.activate();
    b.key(true, kShift, 1);
    b.injector.inject_failures.push_back({c.kind, "boom"});
    b.injector.clear();
    b.key(true, kA, 2);
    EXPECT_EQ(b.state(), c.after);
    EXPECT_EQ(b.injector.down().size(), 0u);
    auto aborts = b.outlets.sent_of<msg::Abort>();
    if (c.abort) {
      ASSERT_EQ(aborts.size(), 1u);
      EXPECT_EQ(aborts[0].reason, *c.abort);
    } else {
      EXPECT_TRUE(aborts.empty());
      EXPECT_TRUE(b.driver.route().blocked);
    }
    EXPECT_TRUE(b.outlets.logged(c.level, c.sentence));
  }
}

TEST(GuestDriver, BlockedTypingIsToldOnceAMinuteAndItsEndOnce) {
  GuestBench b;
  b.activate();
  std::string blocked =
      "typing into this computer is blocked for now, so every key from the other computer was "
      "released and the route waits: front";
  auto count = [&] {
    return std::count_if(b.outlets.lines.begin(), b.outlets.lines.end(),
                         [&](const auto& l) { return l.text == blocked; });
  };
  std::uint32_t seq = 1;
  b.injector.inject_failures.push_back({InjectClass::Blocked, "front"});
  b.key(true, kA, seq++);
  b.clock.advance(59999);
  b.feed(event::Lease{b.host, static_cast<std::uint32_t>(b.epoch)});
  b.injector.inject_failures.push_back({InjectClass::Blocked, "front"});
  b.key(true, kA, seq++);
  EXPECT_EQ(count(), 1);
  b.clock.advance(1);
  b.injector.inject_failures.push_back({InjectClass::Blocked, "front"});
  b.key(true, kB, seq++);
  EXPECT_EQ(count(), 2);
  b.key(true, kB, seq++);
  EXPECT_FALSE(b.driver.route().blocked);
  EXPECT_TRUE(
      b.outlets.logged(Level::info, "typing into this computer works again: the route goes on"));
  EXPECT_EQ(b.injector.down(), std::vector<kr_core::keys::Usage>{kB});
}

TEST(GuestDriver, PanelWritesOncePerRouteAndShortlyAfterItsEnd) {
  GuestBench b;
  b.activate(true);
  b.feed(event::Peer{b.host, msg::PanelWrite{b.epoch, 0x11}});
  EXPECT_EQ(b.outlets.writes, std::vector<std::uint8_t>{0x11});
  EXPECT_TRUE(b.outlets.logged(Level::info, "writing monitor input 17 for the other computer"));
  b.feed(event::MonitorWritten{3});
  b.feed(event::Peer{b.host, msg::PanelWrite{b.epoch, 0x12}});
  EXPECT_EQ((b.outlets.sent_of<msg::PanelWritten>()),
            (std::vector<msg::PanelWritten>{{b.epoch, 3}, {b.epoch, 1}}));

  // A second route ends without a write; a write 1.9 s later is carried out, at 2 s refused.
  b.epoch += 1;
  b.activate(true);
  b.feed(event::Peer{b.host, msg::Release{b.epoch}});
  b.outlets.clear();
  b.clock.advance(1900);
  b.feed(event::Peer{b.host, msg::PanelWrite{b.epoch, 0x13}});
  EXPECT_EQ(b.outlets.writes, std::vector<std::uint8_t>{0x13});
  b.feed(event::MonitorWritten{1});
  b.feed(event::Peer{b.host, msg::PanelWrite{b.epoch, 0x13}});
  EXPECT_EQ((b.outlets.sent_of<msg::PanelWritten>()),
            (std::vector<msg::PanelWritten>{{b.epoch, 1}, {b.epoch, 1}}));

  b.epoch += 1;
  b.activate(true);
  b.feed(event::Peer{b.host, msg::Release{b.epoch}});
  b.outlets.clear();
  b.clock.advance(2000);
  b.feed(event::Peer{b.host, msg::PanelWrite{b.epoch, 0x13}});
  EXPECT_TRUE(b.outlets.writes.empty());
  EXPECT_EQ((b.outlets.sent_of<msg::PanelWritten>()),
            (std::vector<msg::PanelWritten>{{b.epoch, 4}}));
}

TEST(GuestDriver, APanelWriteNotAllowedOrUnknownIsRefused) {
  GuestBench b;
  b.activate(false);
  b.feed(event::Peer{b.host, msg::PanelWrite{b.epoch, 0x11}});
  EXPECT_EQ((b.outlets.sent_of<msg::PanelWritten>()),
            (std::vector<msg::PanelWritten>{{b.epoch, 4}}));

  GuestBench u;
  u.outlets.knows_all_inputs = false;
  u.activate(true);
  u.feed(event::Peer{u.host, msg::PanelWrite{u.epoch, 0x44}});
  EXPECT_TRUE(u.outlets.writes.empty());
  EXPECT_TRUE(u.outlets.logged(Level::warn,
                               "the other computer asked for monitor input 68, which the monitor "
                               "config here does not know, so nothing was written (W-108)"));
  EXPECT_EQ((u.outlets.sent_of<msg::PanelWritten>()),
            (std::vector<msg::PanelWritten>{{u.epoch, 4}}));
}

TEST(GuestDriver, SleepAndStopEndTheRouteWithTheirReasons) {
  struct Case {
    GuestEvent event;
    Level level;
    std::string words;
  };
  std::vector<Case> cases = {
      {event::GoingAway{}, Level::info, "because this computer is going to sleep or stopping"},
      {event::Slept{}, Level::warn, "because this computer slept"},
  };
  for (const Case& c : cases) {
    GuestBench b;
    b.activate();
    b.key(true, kA, 1);
    b.feed(c.event);
    EXPECT_EQ(b.state(), RouteState::Vacant);
    EXPECT_TRUE(b.injector.down().empty());
    auto aborts = b.outlets.sent_of<msg::Abort>();
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].reason, msg::AbortReason::Stopping);
    EXPECT_TRUE(b.outlets.logged(c.level, "desk's keyboard and mouse left this computer " +
                                              c.words + "; every key it held here is up"));
  }
}

TEST(GuestDriver, ScaledMotionCarriesItsFraction) {
  GuestBench b;
  b.activate();
  b.driver.route().pointer_scale = 0.5;
  b.injector.clear();
  std::uint32_t seq = 1;
  for (int x : {1, 2, 3, 4}) {
    b.feed(event::PointerState{b.host, static_cast<std::uint32_t>(b.epoch), seq++, x, 0, 0, 0, 0});
  }
  std::vector<InputEvent> want = {InputEvent::move(1, 0), InputEvent::move(0, 0),
                                  InputEvent::move(1, 0), InputEvent::move(0, 0)};
  EXPECT_EQ(b.injector.injected(), want);
}

TEST(GuestDriver, AFailedSendIsLoggedAndTheRouteGoesOn) {
  GuestBench b;
  b.outlets.send_error = "the link is down";
  b.feed(b.prepare());
  EXPECT_EQ(b.state(), RouteState::Waiting);
  EXPECT_TRUE(
      b.outlets.logged(Level::warn, "a message to desk could not be sent: the link is down"));
}

}  // namespace
}  // namespace korvaned::engine::guest::testing
