#include "kr_input/router.hpp"

#include <gtest/gtest.h>

#include "core_fixture.hpp"

namespace kr_input {
namespace {

using kr_core::chord::Bindings;
using kr_core::chord::KeyChord;
using kr_core::gate::GatePosition;
using kr_core::gate::Generation;
using kr_core::gate::Target;
using testing::Core;

constexpr std::uint16_t kKb = 7;
constexpr std::uint16_t kA = 0x04;
constexpr std::uint16_t kB = 0x05;
constexpr std::uint16_t kF11 = 0x44;
constexpr std::uint16_t kEscape = 0x29;
constexpr std::uint16_t kH = 0x0B;
constexpr std::uint16_t kLeftCtrl = 0xE0;
constexpr std::uint16_t kLeftShift = 0xE1;
constexpr std::uint16_t kLeftAlt = 0xE2;
constexpr std::uint16_t kLeftSuper = 0xE3;

Bindings chords() {
  Bindings b;
  b.panic = KeyChord{kKb, kEscape, kr_core::chord::kCtrl | kr_core::chord::kAlt};
  b.next = KeyChord{kKb, kF11, 0};
  b.home = KeyChord{kKb, kH, kr_core::chord::kCtrl | kr_core::chord::kSuper};
  return b;
}

HookEvent down(std::uint16_t id, std::uint16_t page = kKb) {
  return HookEvent::key(true, page, id);
}
HookEvent up(std::uint16_t id, std::uint16_t page = kKb) {
  return HookEvent::key(false, page, id);
}

KeyEvent key(bool is_down, std::uint16_t id, std::uint64_t g, std::uint64_t t,
             std::uint16_t page = kKb) {
  return KeyEvent{is_down, page, id, 0, 0, 0, g, t};
}

TEST(Router, KeysGoWhereTheRouteSaysAndReleasesFollowTheirPresses) {
  struct Case {
    const char* name;
    GatePosition at_press;
    GatePosition at_release;  // Local: the route ended between press and release
    Decision press;
    Decision release;
    bool forwards_press;
    bool forwards_release;
  };
  const Case cases[] = {
      {"at home", GatePosition::Local, GatePosition::Local, Decision::Pass, Decision::Pass, false,
       false},
      {"while held", GatePosition::Hold, GatePosition::Hold, Decision::Swallow, Decision::Swallow,
       false, false},
      {"held, then the route stands", GatePosition::Hold, GatePosition::Remote, Decision::Swallow,
       Decision::Swallow, false, false},
      {"away", GatePosition::Remote, GatePosition::Remote, Decision::Forward, Decision::Forward,
       true, true},
      {"away, released after the route ended", GatePosition::Remote, GatePosition::Local,
       Decision::Forward, Decision::Swallow, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core;
    std::optional<Generation> g;
    if (c.at_press != GatePosition::Local) {
      g = *core.gate->begin(0);
      if (c.at_press == GatePosition::Remote) {
        ASSERT_TRUE(core.gate->forward(*g, 0).ok());
      }
    }
    EXPECT_EQ(core.router.on_event(down(kA), 10, 10000), c.press);
    EXPECT_EQ(core.router.keeps_keys(), c.press != Decision::Pass);
    if (c.at_release == GatePosition::Remote && c.at_press != GatePosition::Remote) {
      ASSERT_TRUE(core.gate->forward(*g, 20).ok());
    }
    if (c.at_release == GatePosition::Local && c.at_press != GatePosition::Local) {
      core.gate->end(false, 20);
    }
    core.router.on_event(HookEvent::motion(3, 4), 25, 25000);
    EXPECT_EQ(core.router.on_event(up(kA), 30, 30000), c.release);
    EXPECT_FALSE(core.router.any_down());

    std::vector<CaptureEvent> want;
    const std::uint64_t gv = g ? g->value : 0;
    if (c.forwards_press) want.push_back(key(true, kA, gv, 10));
    if (c.forwards_release) want.push_back(KeyEvent{false, kKb, kA, 1, 3, 4, gv, 30});
    EXPECT_EQ(core.drain(), want);
  }
}

TEST(Router, MotionAndWheelAreSummedAwayAndHeldStill) {
  Core core;
  EXPECT_EQ(core.router.on_event(HookEvent::motion(1, 1), 0, 0), Decision::Pass);
  Generation g = *core.gate->begin(1);
  EXPECT_EQ(core.router.on_event(HookEvent::motion(1, 1), 2, 2000), Decision::Swallow);
  EXPECT_EQ(core.share->read(), std::nullopt);  // held: nothing published
  ASSERT_TRUE(core.gate->forward(g, 3).ok());
  EXPECT_EQ(core.router.on_event(HookEvent::motion(2, -1), 4, 4000), Decision::Swallow);
  EXPECT_EQ(core.router.on_event(HookEvent::wheel(-120, 0), 5, 5000), Decision::Swallow);
  auto s = core.share->read();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->generation, g.value);
  EXPECT_EQ(s->count, 2u);
  EXPECT_EQ(s->x, 2);
  EXPECT_EQ(s->y, -1);
  EXPECT_EQ(s->wheel_v, -120);
  EXPECT_TRUE(core.drain().empty());  // motion is published, never queued
}

TEST(Router, StreamChordsFireOnTheirRelease) {
  struct Case {
    const char* name;
    std::vector<HookEvent> presses;  // pressed in order, released in reverse
    bool route_ends_before_release;
    std::optional<Target> fired;
  };
  const Case cases[] = {
      {"next", {down(kF11)}, false, Target::next()},
      {"home with its modifiers",
       {down(kLeftCtrl), down(kLeftSuper), down(kH)},
       false,
       Target::home()},
      {"home with the right-hand Super",
       {down(kLeftCtrl), down(0xE7), down(kH)},
       false,
       Target::home()},
      {"modifiers that make no chord", {down(kLeftShift), down(kH)}, false, std::nullopt},
      {"next, the route changed meanwhile", {down(kF11)}, true, std::nullopt},
      {"home, the route changed meanwhile: still home",
       {down(kLeftCtrl), down(kLeftSuper), down(kH)},
       true,
       Target::home()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core;
    core.router.set_keys(chords());
    Generation g = *core.gate->begin(0);
    ASSERT_TRUE(core.gate->forward(g, 0).ok());
    std::uint64_t t = 1;
    for (const HookEvent& e : c.presses) core.router.on_event(e, t++, 0);
    std::vector<CaptureEvent> pressed = core.drain();
    // Pressing and holding a chord sends no chord yet.
    for (const CaptureEvent& e : pressed) EXPECT_TRUE(std::holds_alternative<KeyEvent>(e));
    if (c.route_ends_before_release) {
      ASSERT_TRUE(core.gate->hold(g, t).ok());
    }
    for (auto it = c.presses.rbegin(); it != c.presses.rend(); ++it) {
      HookEvent e = *it;
      e.down = false;
      core.router.on_event(e, t++, 0);
    }
    std::optional<Target> fired;
    for (const CaptureEvent& e : core.drain()) {
      if (const auto* ch = std::get_if<ChordEvent>(&e)) fired = ch->target;
    }
    EXPECT_EQ(fired, c.fired);
  }
}

TEST(Router, AHomeChordStillFiresAfterTheRouteMovedOnWithinItsGeneration) {
  Core core;
  core.router.set_keys(chords());
  Generation g = *core.gate->begin(0);
  ASSERT_TRUE(core.gate->forward(g, 0).ok());
  core.router.on_event(down(kLeftCtrl), 1, 0);
  core.router.on_event(down(kLeftSuper), 2, 0);
  EXPECT_EQ(core.router.on_event(down(kH), 3, 0), Decision::Swallow);
  ASSERT_TRUE(core.gate->hold(g, 4).ok());
  EXPECT_EQ(core.router.on_event(up(kH), 5, 0), Decision::Swallow);
  auto events = core.drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), CaptureEvent{(ChordEvent{5, Target::home()})});
}

TEST(Router, PanicBringsInputHomeBeforeItsChordIsOffered) {
  Core core;
  core.router.set_keys(chords());
  Generation g = *core.gate->begin(0);
  ASSERT_TRUE(core.gate->forward(g, 0).ok());
  EXPECT_EQ(core.router.on_event(down(kLeftCtrl), 1, 0), Decision::Forward);
  EXPECT_EQ(core.router.on_event(down(kLeftAlt), 2, 0), Decision::Forward);
  EXPECT_EQ(core.router.on_event(down(kEscape), 3, 0), Decision::Swallow);
  auto s = core.gate->load();
  EXPECT_EQ(s.kind, GatePosition::Local);
  EXPECT_TRUE(s.guard);
  EXPECT_EQ(s.generation, g.next());
  auto events = core.drain();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], CaptureEvent{(ChordEvent{3, Target::panic()})});
  // Its release and the modifiers' are kept from this computer and not forwarded.
  EXPECT_EQ(core.router.on_event(up(kEscape), 4, 0), Decision::Swallow);
  EXPECT_EQ(core.router.on_event(up(kLeftAlt), 5, 0), Decision::Swallow);
  EXPECT_EQ(core.router.on_event(up(kLeftCtrl), 6, 0), Decision::Swallow);
  EXPECT_TRUE(core.drain().empty());
  EXPECT_FALSE(core.router.keeps_keys());
}

TEST(Router, EarlyKeysAfterInputCameHomeByItself) {
  struct Press {
    std::uint64_t at;
    HookEvent event;
    Decision decision;
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;  // each released at once, 1 ms later
    std::vector<CaptureEvent> events;
  };
  // Input came home by itself at 1000.
  const Case cases[] = {
      {"a letter 399 ms later is early", {{1399, down(kA), Decision::Swallow}}, {EarlyKey{}}},
      {"a letter 400 ms later is home",
       {{1400, down(kA), Decision::Pass}, {1401, down(kB), Decision::Pass}},
       {HomeConfirmed{}}},
      {"a burst stays early until the typist pauses",
       {{1100, down(kA), Decision::Swallow},
        {1450, down(kB), Decision::Swallow},
        {1849, down(kA), Decision::Swallow},
        {2249, down(kB), Decision::Pass}},
       {EarlyKey{}, EarlyKey{}, EarlyKey{}, HomeConfirmed{}}},
      {"a click goes through at any time",
       {{1001, down(1, 9), Decision::Pass}, {1400, down(kA), Decision::Pass}},
       {HomeConfirmed{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core;
    core.remote(0);
    core.gate->come_home(1000);
    for (const Press& p : c.presses) {
      EXPECT_EQ(core.router.on_event(p.event, p.at, 0), p.decision) << p.at;
      if (p.event.page == kKb && p.decision == Decision::Swallow) {
        EXPECT_TRUE(core.router.keeps_keys());
      }
      HookEvent release = p.event;
      release.down = false;
      EXPECT_EQ(core.router.on_event(release, p.at + 1, 0), p.decision);
    }
    EXPECT_EQ(core.drain(), c.events);
  }
  Core core;
  core.remote(0);
  core.gate->come_home(1000);
  EXPECT_TRUE(core.router.early_window_open(1399));
  EXPECT_FALSE(core.router.early_window_open(1400));
  core.router.on_event(down(kA), 1500, 0);
  EXPECT_FALSE(core.gate->load().guard);  // confirmed home
  EXPECT_FALSE(core.router.early_window_open(1501));
}

TEST(Router, PowerKeysAndAutoRepeat) {
  Core core;
  core.remote(0);
  // Sleep (desktop page) and power (keyboard page) reach this computer while away.
  EXPECT_EQ(core.router.on_event(down(0x82, 1), 1, 0), Decision::Pass);
  EXPECT_EQ(core.router.on_event(down(0x66), 1, 0), Decision::Pass);
  EXPECT_EQ(core.router.on_event(down(0x30, 12), 1, 0), Decision::Pass);
  // A repeated press is not sent again: the other computer repeats a held key by itself.
  EXPECT_EQ(core.router.on_event(down(kA), 2, 0), Decision::Forward);
  EXPECT_EQ(core.router.on_event(down(kA), 3, 0), Decision::Swallow);
  EXPECT_EQ(core.drain().size(), 1u);
  // A release whose press was never seen passes.
  EXPECT_EQ(core.router.on_event(up(kB), 4, 0), Decision::Pass);
}

TEST(Router, AKeyboardThatWentAwayLetsGoOfOrdinaryKeysBeforeModifiers) {
  Core core;
  const std::uint64_t g = core.remote(0);
  core.router.on_event(down(kLeftShift), 1, 0);
  core.router.on_event(down(kA), 2, 0);
  core.drain();
  EXPECT_EQ(core.router.let_go({{kKb, kLeftShift}, {kKb, kA}}, 5), 2u);
  EXPECT_EQ(core.drain(),
            (std::vector<CaptureEvent>{key(false, kA, g, 5), key(false, kLeftShift, g, 5)}));
  EXPECT_EQ(core.router.modifier_bits(), 0);
  EXPECT_FALSE(core.router.any_down());
  // The late releases from the device are swallowed, not passed.
  EXPECT_EQ(core.router.on_event(up(kA), 6, 0), Decision::Swallow);
  EXPECT_EQ(core.router.on_event(up(kLeftShift), 6, 0), Decision::Swallow);
  EXPECT_TRUE(core.drain().empty());
}

}  // namespace
}  // namespace kr_input
