// The headset inside the whole engine, on a manual clock: the follow steps see the keyboard's
// holder as the gate moves keyboard and mouse to another computer and home again.

#include <gtest/gtest.h>

#include "kr_test/engine_fixture.hpp"
#include "scripted_headset.hpp"

namespace korvaned::engine::testing {
namespace {

namespace hs = headset_state;

const kr_core::BtAddr kEngineHeadset = *kr_core::BtAddr::parse("AA:BB:CC:DD:EE:01");

// An engine whose host "desk" is connected with the headset feature, with the scripted follow
// steps; the desk listens through the headset.
struct HeadsetBench : GateBench {
  std::shared_ptr<ScriptedHeadset> steps;

  explicit HeadsetBench(std::shared_ptr<ScriptedHeadset> s = std::make_shared<ScriptedHeadset>())
      : GateBench({"bt.headset.v1", "clipboard.text.v1"},
                  [s](EngineParts& parts, kr_store::Grants&) {
                    parts.headset_steps = s;
                    parts.settings.bluetooth.headset = kEngineHeadset;
                    parts.settings.audio.listen = kr_core::ListenChoice::bluetooth();
                  }),
        steps(std::move(s)) {}
  // What the follow was told at the latest step.
  HeadsetContext told() const {
    const auto calls = steps->calls("step");
    EXPECT_FALSE(calls.empty());
    return calls.empty() ? HeadsetContext{} : calls.back().context;
  }
};

TEST(EngineHeadset, TheHolderIsTheTargetOnceTheRouteStandsOrTheFollowMovesForIt) {
  HeadsetBench b;
  kr_input::ChordEvent chord;
  chord.target = kr_core::gate::Target::seat(*kr_core::id::SeatName::parse("desk"));
  b.engine->on_capture(chord);
  b.deliver();
  const std::uint64_t epoch = b.last_epoch();
  // Asking: not yet, unless the follow already moves the headset for this very move.
  b.steps->on_steps([&](HeadsetFollow& f, const HeadsetContext&) {
    f.state = hs::LettingGo{HeadsetSeat{b.host, epoch + 1}};
    return HeadsetOutputs{};
  });
  b.advance(0);
  EXPECT_EQ(b.told().holder, std::nullopt);
  b.steps->on_steps([&](HeadsetFollow& f, const HeadsetContext&) {
    f.state = hs::LettingGo{HeadsetSeat{b.host, epoch}};
    return HeadsetOutputs{};
  });
  b.advance(0);
  EXPECT_EQ(b.told().holder, std::nullopt);
  b.steps->on_steps([&](HeadsetFollow& f, const HeadsetContext&) {
    f.state = hs::Idle{};
    return HeadsetOutputs{};
  });
  b.advance(0);
  EXPECT_EQ(b.told().holder, (HeadsetSeat{b.host, epoch}));
  b.from_host(msg::Ready{epoch});
  b.deliver();
  b.from_host(msg::Active{epoch});
  // There: the target in any case, and the desk said it takes the headset.
  b.advance(0);
  const HeadsetContext c = b.told();
  EXPECT_EQ(c.holder, (HeadsetSeat{b.host, epoch}));
  EXPECT_EQ(c.holder_takes, true);
  EXPECT_EQ(c.guest, std::nullopt);
  // Home again: nobody.
  kr_input::ChordEvent home;
  home.target = kr_core::gate::Target::home();
  b.engine->on_capture(home);
  b.from_host(msg::Released{epoch});
  b.deliver();
  b.advance(0);
  EXPECT_EQ(b.told().holder, std::nullopt);
}

}  // namespace
}  // namespace korvaned::engine::testing
