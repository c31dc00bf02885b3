// Another computer's keyboard and mouse here, the guest part built alone with a recording
// context that answers the guest route from the part: the messages and link events it takes,
// the context and the monitor it reaches through the guest's outlets, and the injector's
// keep-alive and the route's deadline as the step drives them.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/edge/guest_crossing.hpp"
#include "engine/guest/guest_part.hpp"
#include "engine/key_state.hpp"
#include "engine/ports/sim/sim_injector.hpp"
#include "kr_rt/clock.hpp"
#include "kr_test/key_record.hpp"
#include "kr_test/log_lines.hpp"
#include "kr_test/test_seats.hpp"
#include "recording_context.hpp"
#include "still_monitor.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_rt::log::Level;
namespace msg = kr_core::msg;

// The part on "lap" with "desk" (seat 1) paired and granted everything, on a clock the test
// sets, with a sim injector, a shared monitor as the test sets it and the crossing part.
struct GuestPartBench {
  // The guest route in the context is the one the part drives and the crossing reads.
  RecordingContext ctx;
  std::shared_ptr<kr_rt::ManualClock> clock = std::make_shared<kr_rt::ManualClock>(1000);
  std::shared_ptr<sim::SimInjector> injector = std::make_shared<sim::SimInjector>();
  StillMonitor monitor;
  edge::GuestCrossing crossing{ctx, ctx, ctx, ctx.guest_view, ctx, injector};
  // The rings the part asked for: true for an arrival.
  std::vector<bool> rings;
  guest::GuestPart part{ctx,
                        ctx,
                        ctx,
                        ctx,
                        ctx,
                        ctx.problems,
                        ctx.guest_view,
                        clock,
                        injector,
                        monitor,
                        crossing,
                        [this](bool arrival) { rings.push_back(arrival); }};
  SeatId host = seat(1);

  GuestPartBench() { ctx.pair(host, "desk"); }
  bool from(const SeatId& sender, msg::ControlMessage m) { return part.on_peer_message(sender, m); }
  // Brings desk's keyboard and mouse here in route `epoch`, its monitor too when asked.
  void route(std::uint64_t epoch = 5, bool monitor_too = false) {
    msg::Prepare p;
    p.epoch = epoch;
    p.monitor = monitor_too;
    if (monitor_too) p.home_code = 0x0F;
    from(host, p);
    from(host, msg::Activate{epoch, false, false});
  }
  // A key of desk's route `epoch` arriving over the link; whether the part took it.
  bool key(std::uint32_t epoch, std::uint32_t seq, kr_core::keys::Usage usage, bool down,
           KeyPointer at = {}) {
    kr_link::LinkEvent e = kr_link::event::Key{host, key_record(epoch, seq, usage, down, at)};
    return part.on_link_event(e);
  }
  // The step's two calls, in the engine's order.
  void step() {
    const std::uint64_t now = clock->now_ms();
    part.keep_alive(now);
    part.tick(now);
  }
  long keep_alives() const {
    using Op = sim::SimInjector::Call::Op;
    return std::count_if(injector->calls().begin(), injector->calls().end(),
                         [](const auto& c) { return c.op == Op::KeepAlive; });
  }
};

TEST(GuestPart, ItTakesTheGuestsOwnMessagesAndLeavesTheRest) {
  struct Case {
    const char* what;
    msg::ControlMessage message;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"Prepare", msg::Prepare{}, true},
      {"Activate", msg::Activate{}, true},
      {"Release", msg::Release{}, true},
      {"Abort", msg::Abort{}, true},
      {"PanelWrite", msg::PanelWrite{}, true},
      {"Gesture", msg::Gesture{}, true},
      {"Ready", msg::Ready{}, false},
      {"Active", msg::Active{}, false},
      {"PanelWritten", msg::PanelWritten{}, false},
      {"EdgeOut", msg::EdgeOut{}, false},
  };
  for (const Case& c : cases) {
    GuestPartBench b;
    EXPECT_EQ(b.from(b.host, c.message), c.taken) << c.what;
  }
}

TEST(GuestPart, APrepareIsDecidedOnTheRostersGrantsAndTheCrossingIsComputedAgain) {
  {
    // A computer that is not paired is refused.
    GuestPartBench b;
    msg::Prepare p;
    p.epoch = 3;
    ASSERT_TRUE(b.from(seat(7), p));
    auto refused = b.ctx.recording->sent_of<msg::Refusal>();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].reason, msg::RefusalReason::NotAllowed);
    EXPECT_EQ(b.ctx.crossing_refreshes, 1);
  }
  {
    // The paired one gets ready and, once activated, its route is active.
    GuestPartBench b;
    b.route(5);
    EXPECT_EQ(b.ctx.recording->sent_of<msg::Ready>().size(), 1u);
    EXPECT_EQ(b.ctx.recording->sent_of<msg::Active>().size(), 1u);
    EXPECT_EQ(b.part.route().state, guest::RouteState::Active);
    EXPECT_EQ(b.ctx.crossing_refreshes, 1);
  }
}

TEST(GuestPart, KeysOverTheLinkAreInjectedAndOtherLinkEventsAreLeft) {
  GuestPartBench b;
  b.route(5);
  ASSERT_TRUE(b.key(5, 1, kr_core::keys::Usage{0x07, 0x04}, true, KeyPointer{1, 3, -4}));
  std::vector<InputEvent> want = {InputEvent::move(3, -4),
                                  InputEvent::key(true, kr_core::keys::Usage{0x07, 0x04})};
  EXPECT_EQ(b.injector->injected(), want);
  // The pointer arrived here by no edge: the ring shows for the arrival, once.
  EXPECT_EQ(b.rings, std::vector<bool>{true});

  kr_link::LinkEvent down = kr_link::event::Down{b.host, "timed out", true};
  EXPECT_FALSE(b.part.on_link_event(down));
  kr_link::LinkEvent datagram = kr_link::event::Datagram{b.host, kr_link::PointerDatagram{},
                                                         std::chrono::steady_clock::now()};
  EXPECT_FALSE(b.part.on_link_event(datagram));
  EXPECT_EQ(b.part.route().state, guest::RouteState::Active);
}

TEST(GuestPart, MonitorWritesGoToTheMonitorThatKnowsTheInput) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> known;
    std::vector<std::uint8_t> written;
    Level level;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a known input",
       {0x11},
       {0x11},
       Level::info,
       "writing monitor input 17 for the other computer"},
      {"an input the monitor config does not know",
       {},
       {},
       Level::warn,
       "the other computer asked for monitor input 17, which the monitor config here does not "
       "know, so nothing was written (W-108)"},
  };
  for (const Case& c : cases) {
    LogLines logs;
    GuestPartBench b;
    b.monitor.known_inputs = c.known;
    b.route(5, true);
    ASSERT_EQ(b.part.route().state, guest::RouteState::Active) << c.what;
    ASSERT_TRUE(b.from(b.host, msg::PanelWrite{5, 0x11})) << c.what;
    EXPECT_EQ(b.monitor.guest_writes, c.written) << c.what;
    EXPECT_TRUE(logs.has(c.level, c.line)) << c.what;
  }
}

TEST(GuestPart, AnInjectorThatCannotBeginIsAProblemOnTheList) {
  LogLines logs;
  GuestPartBench b;
  b.injector->begin_error = "XTest is missing";
  b.route(5);
  const std::string sentence = "this computer cannot type into itself now: XTest is missing";
  EXPECT_TRUE(logs.has(Level::warn, sentence));
  ASSERT_NE(b.ctx.problems.said(sentence), nullptr);
  EXPECT_EQ(b.ctx.problems.said(sentence)->code, "input_inject_failed");
  EXPECT_TRUE(b.ctx.problems.passing(sentence));
}

TEST(GuestPart, TheStepKeepsTheInjectorAliveAndHoldsASilentRoute) {
  GuestPartBench b;
  b.step();
  EXPECT_EQ(b.keep_alives(), 0) << "no route, no keep-alive";
  EXPECT_EQ(b.part.deadline(), std::nullopt);
  b.route(5);
  b.step();
  EXPECT_EQ(b.keep_alives(), 1);
  b.clock->advance(249);
  b.step();
  EXPECT_EQ(b.keep_alives(), 1);
  b.clock->advance(1);
  b.step();
  EXPECT_EQ(b.keep_alives(), 2);
  EXPECT_EQ(b.part.deadline(), b.clock->now_ms() + 250);
  b.clock->set(1000 + 1500);
  b.step();
  EXPECT_EQ(b.part.route().state, guest::RouteState::Held);
}

}  // namespace
}  // namespace korvaned::engine::testing
