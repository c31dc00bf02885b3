#include "engine/chord_step.hpp"

#include <gtest/gtest.h>

#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_core::chord::Bindings;
using kr_core::chord::KeyChord;
using kr_core::gate::Target;
using kr_rt::log::Level;

Bindings bindings() {
  Bindings b;
  b.panic = *KeyChord::parse("Ctrl+Alt+Super+Escape");
  b.next = *KeyChord::parse("F11");
  b.home = *KeyChord::parse("Ctrl+Alt+Super+H");
  b.seats.emplace_back(*kr_core::id::SeatName::parse("laptop"), *KeyChord::parse("Ctrl+Alt+L"));
  return b;
}

std::vector<Target::Kind> kinds(const std::vector<kr_input::ChordSpec>& specs) {
  std::vector<Target::Kind> out;
  for (const auto& s : specs) out.push_back(s.target.kind());
  return out;
}

TEST(ChordStep, EachModeRegistersItsSet) {
  using K = Target::Kind;
  struct Case {
    std::uint8_t mode;
    std::vector<K> registered;  // empty: cleared
  };
  for (const Case& c :
       {Case{0, {K::Next, K::Seat}}, Case{1, {K::Panic, K::Next, K::Home, K::Seat}},
        Case{3, {K::Panic, K::Next, K::Home, K::Seat}}, Case{2, {}}, Case{4, {K::Panic}}}) {
    SCOPED_TRACE(int(c.mode));
    sim::SimChords registrar;
    ProblemList problems;
    ChordStep step(bindings());
    step.run(c.mode, 0, registrar, problems);
    if (c.registered.empty()) {
      EXPECT_EQ(registrar.clears, 1);
      EXPECT_TRUE(registrar.registered.empty());
    } else {
      ASSERT_EQ(registrar.registered.size(), 1u);
      EXPECT_EQ(kinds(registrar.registered[0]), c.registered);
    }
    // The same mode again does nothing.
    step.run(c.mode, 10, registrar, problems);
    EXPECT_LE(registrar.registered.size(), 1u);
  }
}

TEST(ChordStep, ModeFollowsTheGateAndTheGuest) {
  kr_core::gate::Gate gate;
  EXPECT_EQ(chord_mode(gate, false), 0);
  EXPECT_EQ(chord_mode(gate, true), 4);
  gate.phase = kr_core::gate::phase::CheckingKeys{};
  EXPECT_EQ(chord_mode(gate, false), 1);
}

TEST(ChordStep, AHomeSetWithOnlyPanicClearsTheRegistrar) {
  Bindings only;
  only.panic = *KeyChord::parse("Ctrl+Alt+Super+Escape");
  sim::SimChords registrar;
  ProblemList problems;
  ChordStep step(only);
  step.run(0, 0, registrar, problems);
  EXPECT_EQ(registrar.clears, 1);
  EXPECT_TRUE(problems.texts().empty());
}

TEST(ChordStep, ATakenChordIsRetriedEveryFiveSecondsWithOneWarning) {
  LogLines logs;
  sim::SimChords registrar;
  ProblemList problems;
  ChordStep step(bindings());
  KeyChord f11 = *KeyChord::parse("F11");
  registrar.answers.push_back(kr_core::Err{kr_input::ChordError::taken(f11)});
  registrar.answers.push_back(kr_core::Err{kr_input::ChordError::taken(f11)});
  step.run(0, 1000, registrar, problems);
  const std::string text =
      "the chords could not be registered with the system: F11 is taken by another program: "
      "choose another in korvaned.toml under [keys]";
  EXPECT_TRUE(logs.has(Level::warn, text));
  ASSERT_EQ(problems.texts().size(), 1u);
  EXPECT_EQ(*problems.said(text), kr_api::Said::make("chord_taken").with("chord", "F11"));
  EXPECT_EQ(step.retry_at(), 6000u);

  step.run(0, 5999, registrar, problems);
  EXPECT_EQ(registrar.registered.size(), 1u);
  step.run(0, 6000, registrar, problems);  // taken again: no new line, no second problem
  EXPECT_EQ(registrar.registered.size(), 2u);
  EXPECT_EQ(problems.texts().size(), 1u);
  EXPECT_EQ(step.retry_at(), 11000u);
  EXPECT_FALSE(logs.has(Level::info, "the chords are registered now"));

  step.run(0, 11000, registrar, problems);  // free now
  EXPECT_EQ(registrar.registered.size(), 3u);
  EXPECT_TRUE(problems.texts().empty());
  EXPECT_TRUE(logs.has(Level::info, "the chords are registered now"));
  EXPECT_FALSE(step.retry_at());
}

TEST(ChordStep, OtherFailuresAreNotRetriedUntilTheModeChanges) {
  sim::SimChords registrar;
  ProblemList problems;
  ChordStep step(bindings());
  registrar.answers.push_back(kr_core::Err{kr_input::ChordError::text("the X server said no")});
  step.run(0, 0, registrar, problems);
  ASSERT_EQ(problems.texts().size(), 1u);
  EXPECT_EQ(problems.said(problems.texts()[0])->code, "chord_failed");
  EXPECT_FALSE(step.retry_at());
  step.run(0, 60000, registrar, problems);
  EXPECT_EQ(registrar.registered.size(), 1u);
  step.run(4, 60001, registrar, problems);
  EXPECT_EQ(registrar.registered.size(), 2u);
  EXPECT_TRUE(problems.texts().empty());
}

TEST(Engine, AGuestLeavesOnlyThePanicChordRegistered) {
  EngineBench b;
  b.engine->step(b.clock->now_ms());
  b.guest_route(5);
  b.engine->step(b.clock->now_ms());
  ASSERT_FALSE(b.chords->registered.empty());
  EXPECT_EQ(kinds(b.chords->registered.back()), std::vector<Target::Kind>{Target::Kind::Panic});
}

}  // namespace
}  // namespace korvaned::engine::testing
