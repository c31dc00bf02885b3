// The XTest injector against a private Xvfb: a window of the test's own receives what it types.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "kr_input/injector.hpp"
#include "kr_test/event_window.hpp"
#include "kr_test/xvfb.hpp"

namespace kr_input::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kKeys = 0x07;
constexpr std::uint16_t kButtons = 0x09;
constexpr std::uint16_t kA = 0x04, kLeftShift = 0xE1, kLeftAlt = 0xE2, kLeftCtrl = 0xE0;
constexpr std::uint8_t kKeycodeA = 38, kKeycodeShift = 50, kKeycodeAlt = 64, kKeycodeCtrl = 37,
                       kKeycodeSuper = 133, kKeycodeRight = 114;
constexpr const char* kLockedText =
    "this computer's session is locked, where no program can type: unlock it there";

class InjectOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    window = std::make_unique<EventWindow>(x.display());
    ASSERT_TRUE(window->ready());
    locked = std::make_shared<SessionLockCell>(0);
    auto opened = open_injector(x.display(), locked);
    ASSERT_TRUE(opened) << opened.error();
    injector = std::move(opened).value();
    ASSERT_TRUE(injector->start(0, 0, 0));
  }

  void press(std::uint16_t page, std::uint16_t usage) {
    ASSERT_TRUE(injector->inject(InjectEvent::key(true, page, usage)));
  }
  void release(std::uint16_t page, std::uint16_t usage) {
    ASSERT_TRUE(injector->inject(InjectEvent::key(false, page, usage)));
  }

  // The pointer as xdotool reads it.
  std::pair<int, int> mouse() {
    const std::string out = x.xdotool({"getmouselocation"}).out;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("x:(-?\\d+) y:(-?\\d+)"))) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
  }

  std::string xset_q() { return run({"xset", "q"}, x.display()).out; }

  Xvfb x;
  std::unique_ptr<EventWindow> window;
  std::shared_ptr<SessionLockCell> locked;
  std::unique_ptr<Injector> injector;
};

TEST_F(InjectOnX, UsagesArriveAsTheirKeycodes) {
  struct Case {
    std::uint16_t page;
    std::uint16_t usage;
    bool button;
    std::uint8_t code;
  };
  const Case cases[] = {
      {kKeys, kA, false, 38},         {kKeys, 0x28, false, 36},  // Enter
      {kKeys, 0x29, false, 9},        {kKeys, 0x3A, false, 67},  // Escape, F1
      {kKeys, 0xE4, false, 105},      {kKeys, 0x59, false, 87},  // Right Ctrl, keypad 1
      {kKeys, kLeftShift, false, 50}, {kButtons, 1, true, 1},   {kButtons, 2, true, 3},
      {kButtons, 3, true, 2},         {kButtons, 4, true, 8},   {kButtons, 5, true, 9},
  };
  std::vector<Delivered> want;
  for (const Case& c : cases) {
    press(c.page, c.usage);
    release(c.page, c.usage);
    want.push_back(c.button ? button_down(c.code) : key_down(c.code));
    want.push_back(c.button ? button_up(c.code) : key_up(c.code));
  }
  EXPECT_EQ(untimed(window->take(want.size())), want);
}

TEST_F(InjectOnX, UnknownUsagesAndButtonsBeyondFiveSendNothing) {
  press(kButtons, 6);
  press(kKeys, 0x03);  // a usage with no key
  press(kKeys, kA);
  release(kKeys, kA);
  EXPECT_EQ(untimed(window->take(2)), (std::vector{key_down(kKeycodeA), key_up(kKeycodeA)}));
  EXPECT_TRUE(window->take(1, 300ms).empty());
}

// The keycode xmodmap shows without any keysym, the first one.
std::optional<int> spare_keycode(const Xvfb& x) {
  std::istringstream lines(run({"xmodmap", "-pke"}, x.display()).out);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, std::regex("keycode\\s+(\\d+) =\\s*"))) return std::stoi(m[1]);
  }
  return std::nullopt;
}

TEST_F(InjectOnX, ReleaseAllLetsKeysGoThenButtonsThenModifiersAndMasksAlt) {
  press(kKeys, kLeftShift);
  press(kKeys, kA);
  press(kButtons, 1);
  ASSERT_EQ(window->take(3).size(), 3u);
  injector->release_all();
  EXPECT_EQ(untimed(window->take(3)),
            (std::vector{key_up(kKeycodeA), button_up(1), key_up(kKeycodeShift)}));
  EXPECT_TRUE(window->take(1, 300ms).empty()) << "no mask without Alt";

  const std::optional<int> spare = spare_keycode(x);
  ASSERT_TRUE(spare) << "the keyboard map has a keycode without keysym";
  const auto mask = static_cast<std::uint8_t>(*spare);
  ASSERT_TRUE(injector->start(0, 0, 0));
  press(kKeys, kLeftShift);
  press(kKeys, kA);
  press(kButtons, 1);
  press(kKeys, kLeftAlt);
  ASSERT_EQ(window->take(4).size(), 4u);
  injector->release_all();
  EXPECT_EQ(untimed(window->take(6)),
            (std::vector{key_up(kKeycodeA), button_up(1), key_up(kKeycodeShift), key_down(mask),
                         key_up(mask), key_up(kKeycodeAlt)}));
  EXPECT_EQ(injector->place_pointer(1, 1, {}).error().kind, InputError::Kind::NoRoute);
}

TEST_F(InjectOnX, ATappedAltIsReleasedAHundredMillisecondsLater) {
  press(kKeys, kLeftAlt);
  const auto pressed = window->take(1);
  ASSERT_EQ(pressed.size(), 1u);
  release(kKeys, kLeftAlt);
  const auto released = window->take(1);
  ASSERT_EQ(untimed(released), std::vector{key_up(kKeycodeAlt)});
  EXPECT_GE(released[0].time - pressed[0].time, 100u);

  // A press within the wait sends the release first; Alt used with a key is released at once.
  press(kKeys, kLeftAlt);
  release(kKeys, kLeftAlt);
  press(kKeys, kA);
  release(kKeys, kA);
  press(kKeys, kLeftAlt);
  press(kKeys, kA);
  release(kKeys, kA);
  release(kKeys, kLeftAlt);
  EXPECT_EQ(untimed(window->take(8)),
            (std::vector{key_down(kKeycodeAlt), key_up(kKeycodeAlt), key_down(kKeycodeA),
                         key_up(kKeycodeA), key_down(kKeycodeAlt), key_down(kKeycodeA),
                         key_up(kKeycodeA), key_up(kKeycodeAlt)}));
}

TEST_F(InjectOnX, WheelUnitsBecomeClicksAndKeepTheirRest) {
  struct Case {
    std::vector<std::pair<std::int32_t, std::int32_t>> turns;  // vertical, horizontal
    std::uint8_t button;
    std::size_t clicks;
  };
  const Case cases[] = {
      {{{20'000, 0}}, 4, 166},
      {{{-20'000, 0}}, 5, 166},
      {{{0, -20'000}}, 6, 166},
      {{{0, 240}}, 7, 2},
      {{{60, 0}, {59, 0}, {1, 0}}, 4, 1},  // the rest adds up to one
                                           // notch
      {{{1'000'000, 0}}, 4, 1024},         // at most 16 steps of 7,680
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(injector->start(0, 0, 0));  // a fresh rest
    for (const auto& [v, h] : c.turns) ASSERT_TRUE(injector->inject(InjectEvent::wheel(v, h)));
    std::vector<Delivered> want;
    for (std::size_t i = 0; i < c.clicks; ++i) {
      want.push_back(button_down(c.button));
      want.push_back(button_up(c.button));
    }
    EXPECT_EQ(untimed(window->take(want.size())), want) << int(c.button) << " " << c.clicks;
    EXPECT_TRUE(window->take(1, 300ms).empty());
  }
}

TEST_F(InjectOnX, PlacedPointerIsWhereXdotoolFindsIt) {
  ASSERT_TRUE(injector->start(1, 0, 0));
  const kr_core::layout::Rect screen{0, 0, 1280, 1024};
  ASSERT_TRUE(injector->place_pointer(300, 400, std::span(&screen, 1)));
  EXPECT_EQ(mouse(), std::pair(300, 400));
  EXPECT_EQ(injector->placed_pointer(), (Pixel{300, 400}));
  // Beyond the right edge it stays on the screen.
  ASSERT_TRUE(injector->place_pointer(1290, 500, std::span(&screen, 1)));
  EXPECT_EQ(mouse(), std::pair(1279, 500));
  // Absolute motion is clamped to the screen too; relative motion moves by its amount.
  ASSERT_TRUE(injector->inject(InjectEvent::motion(-100, 5000)));
  EXPECT_EQ(mouse(), std::pair(1179, 1023));
  ASSERT_TRUE(injector->start(0, 0, 0));
  ASSERT_TRUE(injector->inject(InjectEvent::motion(-79, -23)));
  EXPECT_EQ(mouse(), std::pair(1100, 1000));
}

TEST_F(InjectOnX, APlacedPointerMovedRelativelyIsFoundWhereTheServerPutIt) {
  const kr_core::layout::Rect screen{0, 0, 1280, 1024};
  ASSERT_TRUE(injector->place_pointer(2, 200, std::span(&screen, 1)));
  // Past the left edge the server stops the pointer at it.
  ASSERT_TRUE(injector->inject(InjectEvent::motion(-80, 30)));
  EXPECT_EQ(mouse(), std::pair(0, 230));
  EXPECT_EQ(injector->placed_pointer(), (Pixel{0, 230}));
  ASSERT_TRUE(injector->inject(InjectEvent::motion(45, -10)));
  EXPECT_EQ(mouse(), std::pair(45, 220));
  EXPECT_EQ(injector->placed_pointer(), (Pixel{45, 220}));
}

TEST_F(InjectOnX, LocksMatchWhatXsetShows) {
  const auto shows = [&](const char* lock, bool on) {
    return std::regex_search(xset_q(),
                             std::regex(std::string(lock) + ":\\s+" + (on ? "on" : "off")));
  };
  ASSERT_TRUE(shows("Caps Lock", false));
  ASSERT_TRUE(shows("Num Lock", false));
  ASSERT_TRUE(injector->match_locks(true, false));
  EXPECT_TRUE(shows("Caps Lock", true));
  EXPECT_TRUE(shows("Num Lock", false));
  ASSERT_TRUE(injector->match_locks(false, true));
  EXPECT_TRUE(shows("Caps Lock", false));
  EXPECT_TRUE(shows("Num Lock", true));
  // Matching locks type nothing.
  window->take(8, 300ms);
  ASSERT_TRUE(injector->match_locks(false, true));
  EXPECT_TRUE(window->take(1, 300ms).empty());
}

TEST_F(InjectOnX, RepeatSettingsAreTheOnesXsetSet) {
  for (const char* rate : {"300 25", "660 30"}) {
    std::istringstream words(rate);
    std::string delay, per_second;
    words >> delay >> per_second;
    ASSERT_EQ(run({"xset", "r", "rate", delay, per_second}, x.display()).status, 0);
    std::smatch m;
    const std::string q = xset_q();
    ASSERT_TRUE(std::regex_search(
        q, m, std::regex("auto repeat delay:\\s+(\\d+)\\s+repeat rate:\\s+(\\d+)")));
    ASSERT_TRUE(injector->start(0, 0, 0));
    const KeyRepeat r = injector->repeat_settings();
    EXPECT_EQ(r.delay, std::chrono::milliseconds(std::stoi(m[1])));
    // The server keeps whole milliseconds between repeats.
    EXPECT_EQ(r.period, std::chrono::milliseconds(1000 / std::stoi(m[2])));
  }
}

TEST_F(InjectOnX, ALockedSessionTypesNothingButLetsKeysGo) {
  press(kKeys, kA);
  ASSERT_EQ(window->take(1).size(), 1u);
  locked->store(1);
  const kr_core::layout::Rect screen{0, 0, 1280, 1024};
  const InjectEvent refused[] = {InjectEvent::key(true, kKeys, 0x05),
                                 InjectEvent::key(true, kButtons, 1), InjectEvent::motion(5, 5),
                                 InjectEvent::wheel(240, 0), InjectEvent::make_gesture(3)};
  for (const InjectEvent& e : refused) {
    const auto out = injector->inject(e);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), (InputError{InputError::Kind::Blocked, kLockedText}));
  }
  EXPECT_EQ(injector->repeat_key(kKeys, kA).error().kind, InputError::Kind::Blocked);
  EXPECT_EQ(injector->place_pointer(5, 5, std::span(&screen, 1)).error().kind,
            InputError::Kind::Blocked);
  release(kKeys, kA);
  EXPECT_EQ(untimed(window->take(1)), std::vector{key_up(kKeycodeA)});
  EXPECT_TRUE(window->take(1, 300ms).empty());
}

TEST_F(InjectOnX, GesturePressesOnlyTheModifiersNotHeld) {
  press(kKeys, kLeftCtrl);
  ASSERT_TRUE(injector->inject(InjectEvent::make_gesture(0)));
  EXPECT_EQ(untimed(window->take(5)),
            (std::vector{key_down(kKeycodeCtrl), key_down(kKeycodeSuper), key_down(kKeycodeRight),
                         key_up(kKeycodeRight), key_up(kKeycodeSuper)}));
  EXPECT_TRUE(window->take(1, 300ms).empty()) << "Left Ctrl stays held";
  // The X server repeats held keys itself and drops a second press of a held key, so a
  // repeat shows only as success; a key not held repeats nothing either.
  ASSERT_TRUE(injector->repeat_key(kKeys, kLeftCtrl));
  ASSERT_TRUE(injector->repeat_key(kKeys, kA));
  EXPECT_TRUE(window->take(1, 300ms).empty());
}

}  // namespace
}  // namespace kr_input::testing
