#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "kr_core/gate/word.hpp"

namespace {

using namespace kr_core::gate;

GateState state(GatePosition kind, bool guard, std::uint8_t target, std::uint64_t generation) {
  return GateState{kind, guard, target, Generation{generation}};
}

TEST(GateState, DecodesAndEncodesTheWordBits) {
  struct Case {
    std::uint64_t word;
    GateState state;
  };
  const Case cases[] = {
      {0, state(GatePosition::Local, false, 0, 0)},
      {1 | (1 << 3) | (std::uint64_t{7} << 11), state(GatePosition::Hold, false, 1, 7)},
      {2 | 4 | (0xff << 3), state(GatePosition::Remote, true, 0xff, 0)},
      {4 | (Generation::kMask << 11), state(GatePosition::Local, true, 0, Generation::kMask)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GateState::decode(c.word), c.state) << c.word;
    EXPECT_EQ(c.state.encode(), c.word) << c.word;
  }
  // Position 3 is never written and reads as Remote.
  EXPECT_EQ(GateState::decode(3).kind, GatePosition::Remote);
}

TEST(GateState, DebugAndErrorTexts) {
  GateState s = state(GatePosition::Hold, false, 1, 7);
  EXPECT_EQ(s.debug(),
            "GateState { kind: Hold, guard: false, target: 1, generation: Generation(7) }");
  EXPECT_EQ(GateError::not_local(s).message(),
            "the gate is not at Local (it is GateState { kind: Hold, guard: false, target: 1, "
            "generation: Generation(7) }), so no Move can start");
  EXPECT_EQ(fmt::format("{}", GateError::stale(state(GatePosition::Local, true, 0, 8))),
            "the gate moved on (it is now GateState { kind: Local, guard: true, target: 0, "
            "generation: Generation(8) }), so this step is stale");
  EXPECT_EQ(fmt::format("{}|{}|{}", GatePosition::Local, GatePosition::Hold, GatePosition::Remote),
            "Local|Hold|Remote");
}

TEST(GateWord, StartsLocalWithTheTwoLeaseLengths) {
  GateWord w;
  EXPECT_EQ(w.load(), state(GatePosition::Local, false, 0, 0));
  EXPECT_EQ(w.deadline(), 0u);
  EXPECT_EQ(w.answer_deadline(), 0u);
  EXPECT_EQ(w.came_home_at(), 0u);
  EXPECT_EQ(w.lease_ms(), 1500u);
  EXPECT_EQ(w.answer_lease_ms(), 1500u);
}

TEST(GateWord, RouteRoundTrip) {
  GateWord w;
  auto g = w.begin(1000);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(*g, Generation{1});
  EXPECT_EQ(w.load(), state(GatePosition::Hold, false, 1, 1));
  EXPECT_EQ(w.deadline(), 2500u);
  EXPECT_EQ(w.answer_deadline(), 2500u);

  ASSERT_TRUE(w.forward(*g, 1100).ok());
  EXPECT_EQ(w.load(), state(GatePosition::Remote, false, 1, 1));
  EXPECT_EQ(w.deadline(), 2600u);
  // Remote again only renews.
  ASSERT_TRUE(w.forward(*g, 1200).ok());
  EXPECT_EQ(w.load().kind, GatePosition::Remote);
  EXPECT_EQ(w.deadline(), 2700u);

  EXPECT_TRUE(w.renew(*g, 1300));
  EXPECT_EQ(w.deadline(), 2800u);
  EXPECT_TRUE(w.renew_answers(*g, 1300));
  EXPECT_EQ(w.answer_deadline(), 2800u);

  ASSERT_TRUE(w.hold(*g, 1400).ok());
  EXPECT_EQ(w.load(), state(GatePosition::Hold, false, 1, 1));
  ASSERT_TRUE(w.hold(*g, 1450).ok());
  EXPECT_EQ(w.deadline(), 2950u);

  EXPECT_EQ(w.end(true, 1500), (HomeResult{Generation{2}, true}));
  Generation guard_gen{2};
  EXPECT_EQ(w.load(), state(GatePosition::Local, true, 0, 2));
  EXPECT_EQ(w.came_home_at(), 1500u);
  // Already Local with the guard: nothing changes.
  EXPECT_EQ(w.end(true, 1600), (HomeResult{Generation{2}, false}));
  EXPECT_EQ(w.came_home_at(), 1500u);

  EXPECT_FALSE(w.clear_guard(Generation{1}));
  EXPECT_TRUE(w.clear_guard(guard_gen));
  EXPECT_EQ(w.load(), state(GatePosition::Local, false, 0, 2));
  EXPECT_FALSE(w.clear_guard(guard_gen));
}

TEST(GateWord, EndWithoutGuard) {
  GateWord w;
  EXPECT_EQ(w.end(false, 10), (HomeResult{Generation{0}, false}));  // already home
  auto g = w.begin(10);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(w.end(false, 20), (HomeResult{Generation{2}, true}));
  EXPECT_EQ(w.load(), state(GatePosition::Local, false, 0, 2));
  EXPECT_EQ(w.came_home_at(), 0u);
  // A guarded word ends without guard with a new generation.
  ASSERT_EQ(w.come_home(30), Generation{3});
  EXPECT_EQ(w.end(false, 40), (HomeResult{Generation{4}, true}));
  EXPECT_EQ(w.load(), state(GatePosition::Local, false, 0, 4));
}

TEST(GateWord, BeginRefusesUnlessLocal) {
  GateWord w;
  ASSERT_TRUE(w.begin(0).ok());
  auto again = w.begin(5);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), GateError::not_local(state(GatePosition::Hold, false, 1, 1)));
  // Local with the guard may begin: the guard is dropped.
  w.end(true, 6);
  auto g = w.begin(7);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(w.load(), state(GatePosition::Hold, false, 1, 3));
}

TEST(GateWord, StaleStepsAreRefusedWithTheWordAsRead) {
  for (bool use_hold : {true, false}) {
    SCOPED_TRACE(use_hold ? "hold" : "forward");
    GateWord w;
    Generation g = *w.begin(0);
    ASSERT_TRUE(w.forward(g, 10).ok());
    // The input thread brings input home by itself: every later step of g is stale.
    ASSERT_TRUE(w.lapse(2000).has_value());
    auto step = use_hold ? w.hold(g, 2001) : w.forward(g, 2001);
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error(), GateError::stale(state(GatePosition::Local, true, 0, 2)));
    EXPECT_EQ(step.error().message(),
              "the gate moved on (it is now GateState { kind: Local, guard: true, target: 0, "
              "generation: Generation(2) }), so this step is stale");
    EXPECT_FALSE(w.renew(g, 2001));
    EXPECT_FALSE(w.renew_answers(g, 2001));
    EXPECT_EQ(w.deadline(), 1510u);  // untouched by the refused steps

    // A later route's word refuses the old generation too, even away from Local.
    Generation g2 = *w.begin(3000);
    auto old = use_hold ? w.hold(g, 3001) : w.forward(g, 3001);
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error(), GateError::stale(state(GatePosition::Hold, false, 1, 3)));
    EXPECT_EQ(w.load().generation, g2);
  }
}

TEST(GateWord, LapseNamesTheLeaseThatRanOut) {
  struct Case {
    const char* name;
    std::uint64_t renew_at;          // the engine renews its lease at this time (0: never)
    std::uint64_t answers_renew_at;  // the answers renew theirs at this time (0: never)
    std::uint64_t now;
    std::optional<Lapse> lapsed;
  };
  const Case cases[] = {
      {"both leases hold", 100, 100, 1599, std::nullopt},
      {"answers ran out", 100, 0, 1500, Lapse::Answers},
      {"answers ran out, the engine's a moment later", 20, 0, 1519, Lapse::Answers},
      {"engine ran out while answers are ahead", 0, 1400, 1500, Lapse::Engine},
      {"engine ran out at the answers' last moment", 0, 1, 1500, Lapse::Engine},
      {"both ran out at once: the answers are named", 0, 0, 1500, Lapse::Answers},
      {"both ran out, the engine first: the answers are named", 0, 200, 1700, Lapse::Answers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateWord w;
    Generation g = *w.begin(0);
    if (c.renew_at) w.renew(g, c.renew_at);
    if (c.answers_renew_at) w.renew_answers(g, c.answers_renew_at);
    std::optional<Lapsed> got = w.lapse(c.now);
    ASSERT_EQ(got.has_value(), c.lapsed.has_value());
    if (c.lapsed) {
      EXPECT_EQ(*got, (Lapsed{*c.lapsed, Generation{2}}));
      EXPECT_EQ(w.load(), state(GatePosition::Local, true, 0, 2));
      EXPECT_EQ(w.came_home_at(), c.now);
    } else {
      EXPECT_EQ(w.load(), state(GatePosition::Hold, false, 1, 1));
    }
  }
  GateWord local;
  EXPECT_EQ(local.lapse(UINT64_MAX), std::nullopt);
  EXPECT_EQ(local.load(), state(GatePosition::Local, false, 0, 0));
  EXPECT_EQ(lapse_message(Lapse::Engine),
            "korvaned stopped renewing its lease, so capture brought the keyboard home");
  EXPECT_EQ(lapse_message(Lapse::Answers),
            "the other computer's answers stopped renewing the lease, so capture brought the "
            "keyboard home");
}

TEST(GateWord, ComeHomeUnlessAlreadyHomeGuarded) {
  GateWord w;
  EXPECT_EQ(w.come_home(5), Generation{1});  // Local without guard still gets the guard
  EXPECT_EQ(w.load(), state(GatePosition::Local, true, 0, 1));
  EXPECT_EQ(w.come_home(6), std::nullopt);
  EXPECT_EQ(w.came_home_at(), 5u);
  Generation g = *w.begin(10);
  ASSERT_TRUE(w.forward(g, 11).ok());
  EXPECT_EQ(w.come_home(12), Generation{3});
  EXPECT_EQ(w.load(), state(GatePosition::Local, true, 0, 3));
}

TEST(GateWord, TimesSaturate) {
  GateWord w;
  ASSERT_TRUE(w.begin(UINT64_MAX - 10).ok());
  EXPECT_EQ(w.deadline(), UINT64_MAX);
  EXPECT_EQ(w.answer_deadline(), UINT64_MAX);
  EXPECT_EQ(add_ms(UINT64_MAX - 1, 2), UINT64_MAX);
  EXPECT_EQ(add_ms(1, 2), 3u);
}

TEST(GateWord, GenerationWrapsWithinItsBits) {
  EXPECT_EQ(Generation{Generation::kMask}.next(), Generation{0});
  EXPECT_EQ(Generation{7}.debug(), "Generation(7)");
}

}  // namespace
