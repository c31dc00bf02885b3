// The Bluetooth requests on the whole engine: answered with the "still at it" sentence when their
// time runs out on the engine's clock before the thread reports, and refused at once when no
// thread can take them. The answers by the thread's reports are the headset part's own tests.

#include <gtest/gtest.h>

#include "dead_bluetooth_channels.hpp"
#include "engine/ports/sim/sim_bluetooth.hpp"
#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;

constexpr std::string_view kStillAtIt =
    "failed: Bluetooth is still at it: a device that does not answer can take half a minute; "
    "`korvane bluetooth` shows where things stand [sound_bt_under_way]";

// The sim Bluetooth thread, made before the engine that is handed its channel.
struct SimBluetoothFirst {
  std::unique_ptr<sim::SimBluetooth> sim_bluetooth;
};

struct BluetoothBench : SimBluetoothFirst, GateBench {
  sim::SimBluetooth& bluetooth;
  BluetoothBench()
      : GateBench({},
                  [this](EngineParts& parts, kr_store::Grants&) {
                    sim_bluetooth = std::make_unique<sim::SimBluetooth>(workers.first);
                    parts.bluetooth = sim_bluetooth->channel();
                  }),
        bluetooth(*sim_bluetooth) {}
  kr_rt::OnceReceiver<Response> ask_bt(Request r) {
    return ask(std::move(r), std::chrono::milliseconds(60'000));
  }
};

TEST(BluetoothArms, NoThreadToTakeTheRequestFailsAtOnce) {
  for (const DeadBluetooth& c : dead_bluetooth_channels()) {
    SCOPED_TRACE(c.name);
    EngineBench b({},
                  [&](EngineParts& parts, kr_store::Grants&) { parts.bluetooth = c.channel(); });
    for (const Request& r : bluetooth_requests()) {
      auto got = b.ask(r, std::chrono::milliseconds(60'000)).try_recv();
      ASSERT_TRUE(got.ok()) << "answered at once";
      EXPECT_EQ(answer_text(got.value()), bluetooth_not_started(c.why));
    }
  }
}

TEST(BluetoothArms, AnUnansweredRequestGetsTheStillAtItSentenceBeforeItsMinuteEnds) {
  BluetoothBench b;
  auto list = b.ask_bt(Request::Bluetooth{});
  auto connect = b.ask_bt(Request::BluetoothConnect{"AA:BB:CC:DD:EE:01"});
  const std::vector<BluetoothRequest> sent = b.bluetooth.take();
  ASSERT_EQ(sent.size(), 2u);

  // Well within the minute both still wait; the engine's clock alone moves.
  b.advance(55'000);
  EXPECT_FALSE(list.try_recv().ok());
  EXPECT_FALSE(connect.try_recv().ok());
  // Past it (less the margin the server keeps for the answer), each gets the sentence.
  b.advance(5'000);
  for (auto* reply : {&list, &connect}) {
    auto got = reply->try_recv();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(answer_text(got.value()), kStillAtIt);
  }
  // Answered, a late report then finds nobody.
  b.bluetooth.action(sent[1].number, std::string("connected late"));
  b.deliver();
}

}  // namespace
}  // namespace korvaned::engine::testing
