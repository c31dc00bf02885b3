#include <gtest/gtest.h>

#include "input_fixture.hpp"
#include "kr_test/xtest_send.hpp"
#include "x11/texts.hpp"

namespace kr_input::testing {
namespace {

using kr_core::gate::GatePosition;

KeyEvent key_of(const std::optional<CaptureEvent>& e) {
  EXPECT_TRUE(e && std::holds_alternative<KeyEvent>(*e));
  return e && std::holds_alternative<KeyEvent>(*e) ? std::get<KeyEvent>(*e) : KeyEvent{};
}

TEST_F(InputOnX, CapturedKeysReachTheQueueAndNotTheFocusedWindow) {
  Client client(x.display());
  client.focused_window();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t g = route();
    ASSERT_TRUE(started.backend->begin(false, true, true).ok());
    EXPECT_EQ(started.backend->capture_status(), 2);
    ASSERT_TRUE(x.device({down(kKeyA), up(kKeyA)}));
    KeyEvent d = key_of(next());
    EXPECT_TRUE(d.down);
    EXPECT_EQ(d.usage_page, 7);
    EXPECT_EQ(d.usage_id, 0x04);
    EXPECT_EQ(d.generation, g);
    KeyEvent u = key_of(next());
    EXPECT_FALSE(u.down);
    EXPECT_EQ(u.usage_id, 0x04);
    EXPECT_EQ(client.keys_seen(), round);  // only the keys typed while at home

    // The route ends: keys reach the window again, and nothing is queued.
    stop_route();
    shared.gate->end(false, shared.clock->now_ms());
    started.backend->end(false);
    for (int i = 0; i < 200 && started.backend->capture_status() != 1; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(started.backend->capture_status(), 1);
    ASSERT_TRUE(x.device({down(kKeyA), up(kKeyA)}));
    for (int i = 0; i < 500 && client.keys_seen() < round + 1; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(client.keys_seen(), round + 1);
    EXPECT_EQ(next(300ms), std::nullopt);
  }
}

TEST_F(InputOnX, ThePointerStaysPutWhilePointerShareSums) {
  route();
  ASSERT_TRUE(x.xdotool({"mousemove", "600", "400"}).status == 0);
  ASSERT_TRUE(started.backend->begin(false, true, true).ok());
  const std::string before = x.xdotool({"getmouselocation"}).out;
  ASSERT_TRUE(x.device({"move:10,0", "move:10,-3", "move:10,0", "move:-5,0", "move:5,3"}));
  std::optional<PointerShare::Sample> s;
  for (int i = 0; i < 500; ++i) {
    s = shared.pointer->read();
    if (s && s->count >= 5) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 5u);
  EXPECT_EQ(s->x, 30);
  EXPECT_EQ(s->y, 0);
  EXPECT_EQ(x.xdotool({"getmouselocation"}).out, before);
  EXPECT_NE(before.find("x:600 y:400"), std::string::npos) << before;
}

TEST_F(InputOnX, ADisabledKeyboardLetsGoOfAThenShift) {
  const std::uint64_t g = route();
  ASSERT_TRUE(started.backend->begin(false, true, true).ok());
  ASSERT_TRUE(x.device({down(kKeyShift), down(kKeyA)}));
  EXPECT_EQ(key_of(next()).usage_id, 0xE1);
  EXPECT_EQ(key_of(next()).usage_id, 0x04);
  ASSERT_EQ(x.xinput({"disable", "Xvfb keyboard"}).status, 0);
  KeyEvent first = key_of(next());
  KeyEvent second = key_of(next());
  EXPECT_FALSE(first.down);
  EXPECT_EQ(first.usage_id, 0x04);
  EXPECT_FALSE(second.down);
  EXPECT_EQ(second.usage_id, 0xE1);
  EXPECT_EQ(first.generation, g);
  EXPECT_EQ(next(300ms), std::nullopt);  // each release once
}

TEST_F(InputOnX, ChordsAreHeldAgainstOtherProgramsAndFireWithNumLockOn) {
  const kr_core::chord::KeyChord f11{7, 0x44, 0};
  ASSERT_TRUE(
      started.chords->register_chords({ChordSpec::of(kr_core::gate::Target::next(), f11)}).ok());
  Client client(x.display());
  EXPECT_EQ(client.grab_key(kKeyF11, 0), 10);  // BadAccess
  EXPECT_EQ(client.grab_key(kKeyF11, XCB_MOD_MASK_2), 10);

  ASSERT_TRUE(x.device({down(kKeyF11), up(kKeyF11)}));
  auto e = next();
  ASSERT_TRUE(e && std::holds_alternative<ChordEvent>(*e));
  EXPECT_EQ(std::get<ChordEvent>(*e).target, kr_core::gate::Target::next());

  ASSERT_TRUE(x.device({down(kKeyNumLock), up(kKeyNumLock), down(kKeyF11), up(kKeyF11)}));
  e = next();
  ASSERT_TRUE(e && std::holds_alternative<ChordEvent>(*e));

  // A chord another program holds is Taken; the others still register.
  ASSERT_EQ(client.grab_key(kKeyF10, 0), 0);
  const kr_core::chord::KeyChord f10{7, 0x43, 0};
  auto r = started.chords->register_chords({ChordSpec::of(kr_core::gate::Target::home(), f10),
                                            ChordSpec::of(kr_core::gate::Target::next(), f11)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ChordError::taken(f10));
  EXPECT_EQ(r.error().message(),
            "F10 is taken by another program: choose another in korvaned.toml under [keys]");
  EXPECT_EQ(client.grab_key(kKeyF11, 0), 10);

  // Cleared chords are free for others.
  started.chords->clear();
  for (int i = 0; i < 200 && client.grab_key(kKeyF11, 0) != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(client.grab_key(kKeyF11, XCB_MOD_MASK_LOCK), 0);
}

// Typing switches the X server between keyboards (korvane's own XTest one for another computer's
// keys, then the physical one): a chord typed on the physical one right after is still caught,
// every time.
TEST_F(InputOnX, AChordTypedJustAfterAnotherKeyboardTypedIsCaught) {
  constexpr std::uint8_t kKeyCtrl = 37;
  constexpr std::uint8_t kKeyAlt = 64;
  constexpr std::uint8_t kKeyH = 43;  // not an F key: Ctrl+Alt+F11 switches the X server's screen
  const kr_core::chord::KeyChord chord{7, 0x0b, kr_core::chord::kCtrl | kr_core::chord::kAlt};
  ASSERT_TRUE(
      started.chords->register_chords({ChordSpec::of(kr_core::gate::Target::panic(), chord)}).ok());
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(x.xdotool({"key", "a"}).status, 0);
    ASSERT_TRUE(x.device(
        {down(kKeyCtrl), down(kKeyAlt), down(kKeyH), up(kKeyH), up(kKeyAlt), up(kKeyCtrl)}));
    auto e = next();
    ASSERT_TRUE(e && std::holds_alternative<ChordEvent>(*e)) << "round " << round;
    EXPECT_EQ(std::get<ChordEvent>(*e).target, kr_core::gate::Target::panic());
  }
}

TEST_F(InputOnX, BeginWaitsForAKeyToComeUp) {
  route();
  ASSERT_TRUE(x.device({down(kKeyA)}));
  // The release is typed from this process, on a connection made beforehand: a helper process
  // started now could take longer than begin's whole wait to start on a loaded machine.
  xcb_connection_t* typist = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(typist));
  const xtest::OwnDevices own = xtest::own_devices(typist);
  ASSERT_TRUE(own.ok());
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(xtest::key_or_button(typist, own.first_event + xtest::kDeviceKeyRelease, kKeyA,
                                     own.keyboard));
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = started.backend->begin(false, true, true);
  const auto took = std::chrono::steady_clock::now() - t0;
  release.join();
  xcb_disconnect(typist);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_GE(took, 250ms);
  EXPECT_EQ(*r, (LockState{false, false}));
}

TEST_F(InputOnX, BeginRefusesAKeyHeldThroughout) {
  route();
  ASSERT_TRUE(x.device({down(kKeyShift), down(kKeyA)}));
  auto r = started.backend->begin(false, true, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), CaptureError::key_held());
  EXPECT_TRUE(
      log->has("Move was refused because X11 still reports these keycodes down: 0x26, 0x32"));
  ASSERT_TRUE(x.device({up(kKeyA), up(kKeyShift)}));
}

TEST_F(InputOnX, BeginIsBlockedByAnotherProgramsGrab) {
  route();
  Client client(x.display());
  client.focused_window();
  ASSERT_TRUE(client.grab_keyboard());
  auto r = started.backend->begin(false, true, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), CaptureError::blocked(x11::texts::kKeyboardTaken));
  EXPECT_EQ(started.backend->capture_status(), 1);
}

TEST_F(InputOnX, CaptureIsLostWhenItsWindowIsUnmapped) {
  route();
  ASSERT_TRUE(started.backend->begin(false, true, true).ok());
  const auto found = x.xdotool({"search", "--name", "^korvane input$"});
  ASSERT_NE(found.out.find(std::to_string(started.window)), std::string::npos) << found.out;
  ASSERT_EQ(x.xdotool({"windowunmap", std::to_string(started.window)}).status, 0);
  auto e = next();
  ASSERT_TRUE(e && std::holds_alternative<CaptureLost>(*e));
  EXPECT_EQ(std::get<CaptureLost>(*e).sentence, x11::texts::kGrabEnded);
  const auto s = shared.gate->load();
  EXPECT_EQ(s.kind, GatePosition::Local);
  EXPECT_TRUE(s.guard);
  EXPECT_EQ(started.backend->capture_status(), 3);
}

TEST_F(InputOnX, ALockedSessionBlocksBegin) {
  shared.session_locked->store(1);
  auto r = started.backend->begin(false, true, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), CaptureError::blocked(x11::texts::kSessionLocked));
  auto ready = started.backend->ready(true, true);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(started.backend->capture_status(), 3);
}

}  // namespace
}  // namespace kr_input::testing

namespace kr_input::testing {
namespace {

TEST_F(InputOnX, ALapsedLeaseBringsInputHomeAndLetsGoOfTheKeyboard) {
  Client client(x.display());
  client.focused_window();
  // A route whose leases nobody renews.
  const std::uint64_t now = shared.clock->now_ms();
  auto g = *shared.gate->begin(now);
  ASSERT_TRUE(shared.gate->forward(g, now).ok());
  ASSERT_TRUE(started.backend->begin(false, true, true).ok());
  auto e = next();
  ASSERT_TRUE(e && std::holds_alternative<LeaseExpired>(*e));
  EXPECT_FALSE(std::get<LeaseExpired>(*e).engine_stopped);
  EXPECT_TRUE(shared.gate->load().guard);
  // Once the early-key window closed, keys reach this computer again.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(x.device({down(kKeyA), up(kKeyA)}));
  for (int i = 0; i < 500 && client.keys_seen() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(client.keys_seen(), 1);
}

TEST_F(InputOnX, EndWaitsForAKeptKeyBeforeTheGrabGoes) {
  route();
  ASSERT_TRUE(started.backend->begin(false, true, true).ok());
  ASSERT_TRUE(x.device({down(kKeyA)}));
  ASSERT_TRUE(next());  // A went to the other computer
  stop_route();
  shared.gate->end(false, shared.clock->now_ms());
  started.backend->end(false);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(started.backend->capture_status(), 2);  // draining: A is still down
  EXPECT_FALSE(log->has("the last input grab is out"));
  ASSERT_TRUE(x.device({up(kKeyA)}));
  for (int i = 0; i < 500 && started.backend->capture_status() != 1; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(started.backend->capture_status(), 1);
  EXPECT_TRUE(
      log->has("the last input grab is out: keys and clicks reach this computer untouched "
               "until the next move"));
  EXPECT_EQ(next(300ms), std::nullopt);  // A's release went nowhere
}

TEST_F(InputOnX, MotionFromTheCursorKeepsItParked) {
  route();
  ASSERT_EQ(x.xdotool({"mousemove", "600", "400"}).status, 0);
  ASSERT_TRUE(started.backend->begin(true, true, true).ok());
  ASSERT_TRUE(x.device({"move:3,0", "move:3,0", "move:0,2"}));
  std::optional<PointerShare::Sample> s;
  for (int i = 0; i < 500; ++i) {
    s = shared.pointer->read();
    if (s && s->x > 0 && s->y > 0) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(s);
  EXPECT_GT(s->x, 0);
  EXPECT_GT(s->y, 0);
  std::string at;
  for (int i = 0; i < 200; ++i) {
    at = x.xdotool({"getmouselocation"}).out;
    if (at.find("x:600 y:400") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(at.find("x:600 y:400"), std::string::npos) << at;
}

TEST_F(InputOnX, ASessionThatLocksWhileAwayBringsInputHome) {
  Client client(x.display());
  client.focused_window();
  route();
  ASSERT_TRUE(started.backend->begin(false, true, true).ok());
  shared.session_locked->store(1);
  auto e = next();
  ASSERT_TRUE(e && std::holds_alternative<LockedAway>(*e));
  EXPECT_EQ(shared.gate->load().kind, kr_core::gate::GatePosition::Local);
  ASSERT_TRUE(x.device({down(kKeyA), up(kKeyA)}));
  for (int i = 0; i < 500 && client.keys_seen() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(client.keys_seen(), 1);
}

}  // namespace
}  // namespace kr_input::testing

namespace kr_input::testing {
namespace {

TEST_F(InputOnX, AKeptCaptureThatCannotRetakeTheKeyboardComesHome) {
  route();
  ASSERT_TRUE(started.backend->begin(false, true, true).ok());
  stop_route();
  shared.gate->end(false, shared.clock->now_ms());
  started.backend->end(true);  // kept: the keyboard is taken again when input leaves
  Client client(x.display());
  client.focused_window();
  bool grabbed = false;
  for (int i = 0; i < 500 && !grabbed; ++i) {
    grabbed = client.grab_keyboard();
    if (!grabbed) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(grabbed);  // at home nothing holds the keyboard
  route();
  auto e = next();
  ASSERT_TRUE(e && std::holds_alternative<CaptureLost>(*e));
  EXPECT_EQ(std::get<CaptureLost>(*e).sentence, x11::texts::kKeyboardTaken);
  EXPECT_EQ(shared.gate->load().kind, kr_core::gate::GatePosition::Local);
  EXPECT_EQ(started.backend->capture_status(), 3);
}

}  // namespace
}  // namespace kr_input::testing

namespace kr_input::testing {
namespace {

TEST_F(InputOnX, ButtonsTravelAsPageNine) {
  const std::uint64_t g = route();
  ASSERT_TRUE(started.backend->begin(false, true, true).ok());
  // X button 3 is the right button, 2 the middle one (Xvfb's mouse has three).
  ASSERT_TRUE(x.device({"button+3", "button-3", "button+2", "button-2"}));
  const std::pair<std::uint16_t, bool> want[] = {{2, true}, {2, false}, {3, true}, {3, false}};
  for (const auto& [usage, is_down] : want) {
    KeyEvent k = key_of(next());
    EXPECT_EQ(k.usage_page, 9);
    EXPECT_EQ(k.usage_id, usage);
    EXPECT_EQ(k.down, is_down);
    EXPECT_EQ(k.generation, g);
  }
}

TEST_F(InputOnX, ReadyTellsOfAHeldKey) {
  auto r = started.backend->ready(true, true);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  ASSERT_TRUE(x.device({down(kKeyA)}));
  r = started.backend->ready(true, true);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  ASSERT_TRUE(x.device({up(kKeyA)}));
}

}  // namespace
}  // namespace kr_input::testing
