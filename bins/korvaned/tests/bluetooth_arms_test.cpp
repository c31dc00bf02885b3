// The Bluetooth requests: each is handed to the Bluetooth thread and answered when the thread
// reports under its number, or with the "still at it" sentence when its time runs out first; a
// request that no thread can take is refused at once.

#include <gtest/gtest.h>

#include "engine/ports/sim/sim_bluetooth.hpp"
#include "kr_test/engine_fixture.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;

constexpr std::string_view kStillAtIt =
    "failed: Bluetooth is still at it: a device that does not answer can take half a minute; "
    "`korvane bluetooth` shows where things stand [sound_bt_under_way]";

std::string not_started(std::string_view why) {
  return "failed: the Bluetooth thread could not start (" + std::string(why) +
         "): the headset will not follow the keyboard. Restart korvaned, and report this with "
         "the log";
}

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
  struct Case {
    std::string name;
    std::function<std::shared_ptr<BluetoothChannel>()> channel;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"no channel", [] { return std::shared_ptr<BluetoothChannel>(); }, "none was started"},
      {"the thread was refused",
       [] {
         auto [tx, rx] = kr_rt::make_unbounded_queue<BluetoothRequest>();
         { auto dropped = std::move(rx); }
         return std::make_shared<BluetoothChannel>(std::move(tx),
                                                   "Resource temporarily unavailable");
       },
       "Resource temporarily unavailable"},
      {"the thread ended",
       [] {
         auto [tx, rx] = kr_rt::make_unbounded_queue<BluetoothRequest>();
         { auto dropped = std::move(rx); }
         return std::make_shared<BluetoothChannel>(std::move(tx));
       },
       "it has stopped"},
  };
  const std::vector<Request> requests = {Request::Bluetooth{},
                                         Request::BluetoothConnect{"AA:BB:CC:DD:EE:FF"},
                                         Request::BluetoothDisconnect{"phone"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBench b({},
                  [&](EngineParts& parts, kr_store::Grants&) { parts.bluetooth = c.channel(); });
    for (const Request& r : requests) {
      auto got = b.ask(r, std::chrono::milliseconds(60'000)).try_recv();
      ASSERT_TRUE(got.ok()) << "answered at once";
      EXPECT_EQ(answer_text(got.value()), not_started(c.why));
    }
    // Nothing was parked: no waiter falls due later.
    EXPECT_EQ(b.engine->waiters_for_tests(), 0u);
  }
}

TEST(BluetoothArms, EachRequestIsAnsweredByTheReportUnderItsNumber) {
  BluetoothBench b;
  b.engine->parts_for_tests().settings.bluetooth.receiver = true;
  auto list = b.ask_bt(Request::Bluetooth{});
  auto first = b.ask_bt(Request::BluetoothConnect{"AA:BB:CC:DD:EE:01"});
  auto second = b.ask_bt(Request::BluetoothConnect{"AA:BB:CC:DD:EE:02"});
  b.engine->parts_for_tests().settings.bluetooth.receiver = false;
  auto let_go = b.ask_bt(Request::BluetoothDisconnect{"phone"});

  const std::vector<BluetoothRequest> sent = b.bluetooth.take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].ask, BluetoothAsk::Devices);
  struct Want {
    std::string device;
    bool connect;
    bool receiver;
  };
  const std::vector<Want> wants = {{"AA:BB:CC:DD:EE:01", true, true},
                                   {"AA:BB:CC:DD:EE:02", true, true},
                                   {"phone", false, false}};
  for (std::size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(i);
    const BluetoothRequest& r = sent[i + 1];
    EXPECT_EQ(r.ask, BluetoothAsk::Device);
    EXPECT_EQ(r.device, wants[i].device);
    EXPECT_EQ(r.connect, wants[i].connect);
    EXPECT_EQ(r.receiver, wants[i].receiver);
    EXPECT_GT(r.number, sent[i].number);
  }
  for (auto* reply : {&list, &first, &second, &let_go}) EXPECT_FALSE(reply->try_recv().ok());

  // The second connect's outcome answers it alone; the first waits for its own.
  b.bluetooth.action(sent[2].number, std::string("AA:BB:CC:DD:EE:02 is connected"));
  b.deliver();
  auto got = second.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()), "done: AA:BB:CC:DD:EE:02 is connected");
  EXPECT_FALSE(first.try_recv().ok());
  b.bluetooth.action(sent[1].number, kr_core::Err{std::string("the device did not answer")});
  b.bluetooth.action(sent[3].number, std::string("phone is let go"));
  b.deliver();
  got = first.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()), "failed: the device did not answer");
  got = let_go.try_recv();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(answer_text(got.value()), "done: phone is let go");

  // The list answers as the thread read it.
  worker::BluetoothDevice phone{"Phone", kr_core::BtAddr::parse("AA:BB:CC:DD:EE:03").value(), true,
                                true};
  b.bluetooth.devices(sent[0].number, std::vector<worker::BluetoothDevice>{phone});
  b.deliver();
  got = list.try_recv();
  ASSERT_TRUE(got.ok());
  const auto& view = std::get<kr_api::BluetoothView>(got.value().value);
  ASSERT_EQ(view.devices.size(), 1u);
  EXPECT_EQ(view.devices[0],
            (kr_api::BtDeviceView{"Phone", std::string("AA:BB:CC:DD:EE:03"), true, true, false}));
  EXPECT_EQ(b.engine->waiters_for_tests(), 0u);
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
  // Answered, they are no longer parked; a late report then finds nobody.
  EXPECT_EQ(b.engine->waiters_for_tests(), 0u);
  b.bluetooth.action(sent[1].number, std::string("connected late"));
  b.deliver();
}

}  // namespace
}  // namespace korvaned::engine::testing
