#include "kr_core/guest.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kr_core::guest;

constexpr Usage kShift{7, 0xE1};
constexpr Usage kCtrl{7, 0xE0};
constexpr Usage kGuiRight{7, 0xE7};
constexpr Usage kA{7, 4};
constexpr Usage kB{7, 5};
constexpr Usage kLeftButton{9, 1};
constexpr Usage kRightButton{9, 2};
constexpr Usage kVolumeUp{0x0C, 0xE9};

GuestTimes times(GuestState state, std::uint64_t state_time, std::uint64_t last_input,
                 std::optional<std::uint64_t> pending = std::nullopt,
                 bool release_pending = false) {
  GuestTimes t;
  t.state = state;
  t.state_time = state_time;
  t.last_input = last_input;
  t.pending_deadline = pending;
  t.release_pending = release_pending;
  return t;
}

std::vector<GuestCommand> key_ups(std::initializer_list<Usage> usages) {
  std::vector<GuestCommand> out;
  for (Usage u : usages) out.push_back(KeyUp{u});
  return out;
}

TEST(GuestRelease, ClassesOfUsages) {
  EXPECT_EQ(release_class(kA), ReleaseClass::Ordinary);
  EXPECT_EQ(release_class(kVolumeUp), ReleaseClass::Ordinary);  // 0xE9, but not the keyboard
  EXPECT_EQ(release_class(Usage{7, 0xE8}), ReleaseClass::Ordinary);
  EXPECT_EQ(release_class(kCtrl), ReleaseClass::Modifier);
  EXPECT_EQ(release_class(kGuiRight), ReleaseClass::Modifier);
  EXPECT_EQ(release_class(kLeftButton), ReleaseClass::MouseButton);
}

TEST(GuestRelease, OrdinaryKeysFirstThenButtonsThenModifiers) {
  HeldKeys keys;
  for (Usage u : {kShift, kA, kLeftButton, kCtrl, kB}) keys.press(u);
  std::vector<GuestCommand> out;
  release_all(keys, out);
  EXPECT_EQ(out, key_ups({kA, kB, kLeftButton, kShift, kCtrl}));
  EXPECT_TRUE(keys.held.empty());
  out.clear();
  release_all(keys, out);
  EXPECT_TRUE(out.empty());
}

TEST(GuestRelease, PendingPointerStateComesFirst) {
  struct Case {
    std::uint8_t state;
    std::int32_t value;
  };
  for (Case c : {Case{1, 1}, Case{2, 3}, Case{0, 3}}) {
    HeldKeys keys;
    keys.pending_pointer = c.state;
    keys.press(kCtrl);
    keys.press(kA);
    std::vector<GuestCommand> out;
    release_all(keys, out);
    std::vector<GuestCommand> want = {PointerItem{3, c.value}, KeyUp{kA}, KeyUp{kCtrl}};
    EXPECT_EQ(out, want) << int(c.state);
    EXPECT_FALSE(keys.pending_pointer);
  }
}

TEST(GuestRelease, LongListsKeepTheSameStableOrder) {
  // 25 usages of mixed classes: the order of the insertion rule is each class in press order.
  const Usage cycle[] = {kShift, kA, kLeftButton, kCtrl, kB, kRightButton, kGuiRight};
  HeldKeys keys;
  std::vector<Usage> pressed;
  for (std::uint16_t i = 0; pressed.size() < 25; ++i) {
    Usage base = cycle[i % 7];
    // Distinct usages of the same class: vary the id within its class's range.
    Usage u = base;
    if (release_class(base) == ReleaseClass::Ordinary) u.id = static_cast<std::uint16_t>(4 + i);
    if (release_class(base) == ReleaseClass::MouseButton) u.id = static_cast<std::uint16_t>(1 + i);
    if (release_class(base) == ReleaseClass::Modifier)
      u.id = static_cast<std::uint16_t>(0xE0 + i % 8);
    if (std::find(pressed.begin(), pressed.end(), u) != pressed.end()) continue;
    pressed.push_back(u);
    keys.press(u);
  }
  ASSERT_EQ(keys.held.size(), 25u);
  std::vector<GuestCommand> want;
  for (ReleaseClass cls :
       {ReleaseClass::Ordinary, ReleaseClass::MouseButton, ReleaseClass::Modifier}) {
    for (Usage u : pressed) {
      if (release_class(u) == cls) want.push_back(KeyUp{u});
    }
  }
  std::vector<GuestCommand> out;
  release_all(keys, out);
  EXPECT_EQ(out, want);
}

TEST(GuestRelease, PressAndLift) {
  HeldKeys keys;
  keys.press(kA);
  keys.press(kB);
  keys.press(kA);  // auto-repeat: still held once, where it was
  EXPECT_EQ(keys.held, (std::vector<Usage>{kA, kB}));
  EXPECT_TRUE(keys.lift(kA));
  EXPECT_FALSE(keys.lift(kA));
  EXPECT_EQ(keys.held, (std::vector<Usage>{kB}));
}

TEST(GuestDeadline, ByState) {
  const std::vector<Usage> none;
  const std::vector<Usage> ordinary = {kShift, kA};
  const std::vector<Usage> no_ordinary = {kShift, kLeftButton};
  struct Case {
    const char* name;
    std::optional<GuestTimes> route;
    std::vector<Usage> held;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"no route", std::nullopt, ordinary, std::nullopt},
      {"waiting to start", times(GuestState::WaitingToStart, 700, 100), ordinary, 700},
      {"waiting to answer", times(GuestState::WaitingToAnswer, 800, 100), none, 800},
      {"injecting, nothing held", times(GuestState::Injecting, 0, 1000), none, 2500},
      {"injecting, an ordinary key held", times(GuestState::Injecting, 0, 1000), ordinary, 1600},
      {"injecting, only modifiers and buttons", times(GuestState::Injecting, 0, 1000), no_ordinary,
       2500},
      {"injecting, release already pending",
       times(GuestState::Injecting, 0, 1000, std::nullopt, true), ordinary, 2500},
      {"injecting, an earlier pending deadline", times(GuestState::Injecting, 0, 1000, 1200),
       ordinary, 1200},
      {"closing, silence counts", times(GuestState::Closing, 1000, 1000), none, 6000},
      {"closing, the state's time counts", times(GuestState::Closing, 9000, 1000), none, 12'500},
      {"saturates", times(GuestState::Injecting, 0, UINT64_MAX - 5), ordinary, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guest_deadline(c.route, c.held), c.want) << c.name;
  }
}

TEST(GuestDeadline, SilenceWhileInjectingLetsEveryKeyGo) {
  GuestTimes t = times(GuestState::Injecting, 0, 10'000);
  HeldKeys keys;
  keys.press(kCtrl);
  auto due = guest_deadline(t, keys.held);
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, 10'000 + kSilenceReleaseMs);
  std::uint64_t now = 10'000 + 1500;
  ASSERT_GE(now, *due);
  std::vector<GuestCommand> out;
  release_all(keys, out);
  EXPECT_EQ(out, key_ups({kCtrl}));
}

TEST(KeptKeys, ChordKeysAnswerTheirFlagOtherKeysTheirPairs) {
  KeptKeys kept({ChordKey{kA, true}, ChordKey{kB, false}});
  EXPECT_TRUE(kept.is_kept(kA, 1, false));
  kept.remember(kB, 1);
  EXPECT_FALSE(kept.is_kept(kB, 1, false));  // the chord table wins
  EXPECT_FALSE(kept.is_kept(kShift, 1, false));
  kept.remember(kShift, 1);
  kept.remember(kShift, 2);
  EXPECT_TRUE(kept.is_kept(kShift, 3, false));
  kept.forget(kShift, 1);
  EXPECT_TRUE(kept.is_kept(kShift, 3, false));
  // Dropping source 2 first forgets its pairs before answering.
  EXPECT_FALSE(kept.is_kept(kShift, 2, true));
  kept.remember(kCtrl, 4);
  kept.remember(kShift, 5);
  EXPECT_TRUE(kept.is_kept(kShift, 4, true));
  EXPECT_FALSE(kept.is_kept(kCtrl, 5, false));
}

}  // namespace
