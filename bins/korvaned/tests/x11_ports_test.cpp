// The X11 input side as the engine's injector and the workers' display source.

#include "daemon/x11_ports.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kr_sys/x11_input.hpp"
#include "kr_test/event_window.hpp"
#include "kr_test/xvfb.hpp"

namespace korvaned::daemon {
namespace {

using engine::InputEvent;
using kr_input::InjectEvent;

bool same(const InjectEvent& a, const InjectEvent& b) {
  return a.kind == b.kind && a.down == b.down && a.page == b.page && a.usage == b.usage &&
         a.a == b.a && a.b == b.b && a.gesture == b.gesture;
}

TEST(X11Ports, EngineEventsBecomeInjectorEvents) {
  const std::pair<InputEvent, InjectEvent> cases[] = {
      {InputEvent::key(true, {0x07, 0x04}), InjectEvent::key(true, 0x07, 0x04)},
      {InputEvent::key(false, {0x09, 0x02}), InjectEvent::key(false, 0x09, 0x02)},
      {InputEvent::move(-3, 9), InjectEvent::motion(-3, 9)},
      {InputEvent::scroll(-120, 0), InjectEvent::wheel(0, -120)},  // horizontal
      {InputEvent::scroll(0, 360), InjectEvent::wheel(360, 0)},    // vertical
      {InputEvent::pointer_mode(2), InjectEvent::nothing()},
      {InputEvent::gesture(4), InjectEvent::make_gesture(4)},
  };
  for (const auto& [from, want] : cases) {
    EXPECT_TRUE(same(inject_event_of(from), want)) << int(from.kind);
  }
}

TEST(X11Ports, ALockedSessionIsWhereNobodyTypes) {
  using Kind = kr_input::InputError::Kind;
  const std::pair<Kind, engine::InjectClass> cases[] = {
      {Kind::Blocked, engine::InjectClass::NobodyTypes},
      {Kind::Failed, engine::InjectClass::Other},
      {Kind::NoRoute, engine::InjectClass::Other},
      {Kind::Lost, engine::InjectClass::Other},
  };
  for (const auto& [kind, want] : cases) {
    EXPECT_EQ(inject_error_of({kind, "why"}), (engine::InjectError{want, "why"}));
  }
}

TEST(X11Ports, TheModelComesFromTheIdentity) {
  kr_input::ListedDisplay listed;
  listed.display.name = "LG";
  listed.vendor = "GSM";
  listed.product = 0x5B7F;
  listed.serial = "205";
  listed.model_name = "LG ULTRAFINE";
  const kr_core::layout::Display d = display_of(listed);
  EXPECT_EQ(d.name, "LG");
  EXPECT_EQ(d.model, (kr_core::layout::Model{"GSM", std::uint16_t{0x5B7F}, "LG ULTRAFINE"}));
}

TEST(X11Ports, TheEngineTypesIntoAnXDisplay) {
  kr_input::testing::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  kr_input::testing::EventWindow window(x.display());
  ASSERT_TRUE(window.ready());
  auto locked = std::make_shared<kr_input::SessionLockCell>(0);
  auto opened = kr_input::open_injector(x.display(), locked);
  ASSERT_TRUE(opened) << opened.error();
  X11Injector injector(std::move(opened).value());

  auto flags = injector.begin(false, true, true);
  ASSERT_TRUE(flags) << flags.error();
  EXPECT_EQ(flags.value(), (engine::BeginFlags{true, false, true}));
  ASSERT_TRUE(injector.inject(InputEvent::key(true, {0x07, 0x04})));
  ASSERT_TRUE(injector.inject(InputEvent::scroll(0, 240)));
  ASSERT_TRUE(injector.inject(InputEvent::scroll(-120, 0)));
  using kr_input::testing::button_down;
  using kr_input::testing::button_up;
  using kr_input::testing::key_down;
  using kr_input::testing::key_up;
  EXPECT_EQ(kr_input::testing::untimed(window.take(7)),
            (std::vector{key_down(38), button_down(4), button_up(4), button_down(4), button_up(4),
                         button_down(6), button_up(6)}));

  const kr_core::layout::Rect screen{0, 0, 1280, 1024};
  ASSERT_TRUE(injector.place_pointer(640, 512, std::span(&screen, 1)));
  EXPECT_EQ(injector.cursor(), (engine::PointerAt{640, 512}));

  locked->store(1);
  auto refused = injector.inject(InputEvent::key(true, {0x07, 0x05}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, engine::InjectClass::NobodyTypes);
  // The end of the route lets the held key go, locked or not.
  injector.flush();
  EXPECT_EQ(kr_input::testing::untimed(window.take(1)), std::vector{key_up(38)});
  EXPECT_FALSE(injector.cursor());
}

TEST(X11Ports, TheDisplaySourceListsTheXDisplay) {
  kr_input::testing::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  auto opened = kr_input::open_displays(x.display());
  ASSERT_TRUE(opened) << opened.error();
  X11DisplaySource source(std::move(opened).value());
  const auto listed = source.list();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed.value().physical);
  ASSERT_EQ(listed.value().displays.size(), 1u);
  EXPECT_EQ(listed.value().displays[0].name, "screen");
  EXPECT_EQ(listed.value().displays[0].rect, (kr_core::layout::Rect{0, 0, 1280, 1024}));
}

TEST(X11Ports, WithoutADisplayEveryPortSaysSo) {
  ::unsetenv("DISPLAY");
  X11Ports ports = open_x11_ports(std::make_shared<kr_input::SessionLockCell>(0));
  const std::string why = kr_sys::x11::kNoDisplay;
  auto begun = ports.injector->begin(false, true, true);
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error(), why);
  auto listed = ports.displays->list();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), why);
  auto idle = ports.idle_clock->idle_time();
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), why);
  // No ring can show: its set-up says it did not happen.
  std::vector<std::uint8_t> reports;
  ports.ring->set_up(true, [&](std::uint8_t v) { reports.push_back(v); });
  ports.ring->show(true);
  EXPECT_EQ(reports, std::vector<std::uint8_t>{0});
}

TEST(X11Ports, TheRingShowsOnTheXDisplayAndIsSetUpAtOnce) {
  kr_input::testing::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  X11Ports ports = open_x11_ports(std::make_shared<kr_input::SessionLockCell>(0));
  ::unsetenv("DISPLAY");
  std::vector<std::uint8_t> reports;
  ports.ring->set_up(true, [&](std::uint8_t v) { reports.push_back(v); });
  EXPECT_EQ(reports, std::vector<std::uint8_t>{1});
  // The ring's window shows on that display, as xdotool finds it by its name. Each show starts
  // the ring over, so a slow look still finds it.
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; ++i) {
    ports.ring->show(false);
    const auto found = x.xdotool({"search", "--onlyvisible", "--name", "Korvane pointer ring"});
    seen = found.status == 0 && !found.out.empty();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace korvaned::daemon
