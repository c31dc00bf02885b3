// The headset messages between two engines on real links on 127.0.0.1: the computer whose
// keyboard goes to the other asks it to take the headset, and hears how that went.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

#include "engine/ports/sim/sim_bluetooth.hpp"
#include "engine/ports/sim/sim_injector.hpp"
#include "kr_test/loopback_computer.hpp"
#include "kr_test/running_engine.hpp"
#include "scripted_headset.hpp"

namespace korvaned::engine::testing {
namespace {

namespace gate = kr_core::gate;
namespace msg = kr_core::msg;
namespace hs = headset_state;

const kr_core::BtAddr kHeadset = *kr_core::BtAddr::parse("AA:BB:CC:DD:EE:01");
const kr_core::BtAddr kOther = *kr_core::BtAddr::parse("AA:BB:CC:DD:EE:02");

// Parts with the scripted follow steps, a Bluetooth thread that is gone (no request is
// answered) and the headset `headset`, through which the desk listens.
std::function<void(EngineParts&)> with_headset(std::shared_ptr<ScriptedHeadset> steps,
                                               kr_core::BtAddr headset) {
  return [steps = std::move(steps), headset](EngineParts& parts) {
    parts.headset_steps = steps;
    parts.bluetooth = sim::SimBluetooth(*parts.worker_tx).channel();
    parts.settings.bluetooth.headset = headset;
    parts.settings.audio.listen = kr_core::ListenChoice::bluetooth();
  };
}

// Two computers on loopback, each with a running engine: desk's keyboard and mouse go to laptop
// by a chord. Desk's follow asks laptop to take the headset as soon as laptop holds the
// keyboard; laptop's follow says it connected it as soon as it took it.
struct HeadsetPair {
  asio::thread_pool pool{2};
  LoopbackComputer desk{"desk"};
  LoopbackComputer laptop{"laptop"};
  std::shared_ptr<ScriptedHeadset> desk_steps = std::make_shared<ScriptedHeadset>();
  std::shared_ptr<ScriptedHeadset> laptop_steps = std::make_shared<ScriptedHeadset>();
  std::unique_ptr<RunningEngine> source;
  std::unique_ptr<RunningEngine> target;

  HeadsetPair() {
    desk_steps->every_step([](HeadsetFollow& f, const HeadsetContext& c) {
      HeadsetOutputs out;
      if (f.follows && std::holds_alternative<hs::Idle>(f.state) && c.holder &&
          c.holder_takes == true) {
        f.enter(hs::SeatConnecting{*c.holder, false}, c.now, c.now + kHeadsetIdleMs);
        out.push_back(
            headset_out::Send{c.holder->seat, msg::HeadsetTake{c.holder->epoch, *f.address}});
      }
      return out;
    });
    laptop_steps->every_step([](HeadsetFollow& f, const HeadsetContext& c) {
      HeadsetOutputs out;
      if (const auto* taking = std::get_if<hs::ConnectingForSeat>(&f.state)) {
        const HeadsetSeat seat = taking->for_seat;
        f.enter(hs::ConnectedForSeat{seat}, c.now, c.now + kHeadsetIdleMs);
        out.push_back(headset_out::Send{seat.seat, msg::HeadsetState{seat.epoch, 1, {}}});
      }
      return out;
    });
  }

  // Starts both with the headsets given, then moves desk's keyboard to laptop; gives the
  // route's epoch as desk's follow sees its holder, or none when it did not get there.
  std::optional<std::uint64_t> start(kr_core::BtAddr desk_headset, kr_core::BtAddr laptop_headset) {
    laptop.pair_with(desk, std::nullopt);
    if (!laptop.start(pool.get_executor())) return std::nullopt;
    desk.pair_with(laptop, laptop.link->listen_addr()->port());
    if (!desk.start(pool.get_executor())) return std::nullopt;
    source = std::make_unique<RunningEngine>(desk, std::make_shared<sim::SimInjector>(),
                                             with_headset(desk_steps, desk_headset));
    target = std::make_unique<RunningEngine>(laptop, std::make_shared<sim::SimInjector>(),
                                             with_headset(laptop_steps, laptop_headset));
    if (!engines_meet(desk, *source, laptop, *target)) return std::nullopt;
    kr_input::ChordEvent chord;
    chord.target = gate::Target::seat(*kr_core::id::SeatName::parse("laptop"));
    if (!source->capture(chord) || !source->word_reaches(gate::GatePosition::Remote)) {
      return std::nullopt;
    }
    std::optional<std::uint64_t> epoch;
    desk_steps->wait_for(
        [&](const ScriptedHeadset::Call& c) {
          if (c.context.holder) epoch = c.context.holder->epoch;
          return c.context.holder.has_value();
        },
        kLimit);
    return epoch;
  }

  // The problems an engine lists now.
  static std::vector<std::string> problems(RunningEngine& e) {
    auto answer = e.ask(kr_api::Request::Status{});
    if (!answer) return {};
    const auto* status = std::get_if<kr_api::Status>(&answer->value);
    return status ? status->problems : std::vector<std::string>{};
  }

  ~HeadsetPair() {
    if (source) source->stop();
    if (target) target->stop();
    if (desk.link) desk.link->shutdown();
    if (laptop.link) laptop.link->shutdown();
    pool.join();
  }
};

// Waits until a call of `steps` left the follow in `state`.
bool reaches(ScriptedHeadset& steps, const HeadsetFollowState& state) {
  return steps.wait_for([&](const ScriptedHeadset::Call& c) { return c.after.state == state; },
                        kLimit);
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(EngineHeadsetQuic, TheKeyboardsNewComputerTakesTheHeadsetAndSaysSo) {
  ASSERT_GE(sodium_init(), 0);
  HeadsetPair pair;
  auto epoch = pair.start(kHeadset, kHeadset);
  ASSERT_TRUE(epoch) << pair.desk.start_error << pair.laptop.start_error;
  const HeadsetSeat laptop{pair.laptop.key, *epoch};
  const HeadsetSeat desk{pair.desk.key, *epoch};

  // Laptop took the headset for desk's keyboard and connected it.
  EXPECT_TRUE(reaches(*pair.laptop_steps, hs::ConnectedForSeat{desk}));
  // Desk heard it: the seat connecting the headset says it is connected.
  EXPECT_TRUE(reaches(*pair.desk_steps, hs::SeatConnecting{laptop, true}));
  // Neither has a problem with the headset.
  for (RunningEngine* e : {pair.source.get(), pair.target.get()}) {
    for (const std::string& p : HeadsetPair::problems(*e)) {
      EXPECT_EQ(p.find("headset"), std::string::npos) << p;
    }
  }
}

TEST(EngineHeadsetQuic, AComputerWithAnotherHeadsetRefusesAndTheKeyboardsOwnerKeepsIt) {
  ASSERT_GE(sodium_init(), 0);
  HeadsetPair pair;
  auto epoch = pair.start(kHeadset, kOther);
  ASSERT_TRUE(epoch) << pair.desk.start_error << pair.laptop.start_error;
  const HeadsetSeat laptop{pair.laptop.key, *epoch};

  // Desk hears the refusal and connects the headset here again.
  EXPECT_TRUE(reaches(*pair.desk_steps, hs::ConnectingBack{laptop, std::nullopt}));
  const std::string why =
      "its own Bluetooth headset is AA:BB:CC:DD:EE:02, not AA:BB:CC:DD:EE:01: set the same "
      "headset on both computers";
  EXPECT_TRUE(contains(
      HeadsetPair::problems(*pair.source),
      "laptop could not take the Bluetooth headset (" + why + "); it is connected here again"));
  EXPECT_TRUE(contains(HeadsetPair::problems(*pair.target),
                       "desk asked this computer to take the Bluetooth headset, but " + why));
  // Laptop never took it.
  for (const auto& c : pair.laptop_steps->calls("step")) {
    EXPECT_TRUE(std::holds_alternative<hs::Idle>(c.after.state));
  }
}

}  // namespace
}  // namespace korvaned::engine::testing
