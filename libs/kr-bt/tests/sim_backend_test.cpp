// The Bluetooth thread's serving and the BlueZ backend's rules, over a scripted Bluetooth
// service and a clock moved by hand (a wait of 12 s takes no time here).

#include <gtest/gtest.h>

#include <thread>

#include "kr_rt/queue.hpp"

#include "kr_bt/bluez.hpp"
#include "kr_bt/worker.hpp"
#include "kr_sys/sim/bluetooth.hpp"

namespace kr_bt {
namespace {

using kr_sys::DeviceCall;
using kr_sys::PairedDevice;
using kr_sys::sim::SimBluetooth;
using kr_sys::sim::SimBluetoothAnswer;
using kr_sys::sim::SimBluetoothCall;

const std::vector<std::string> kHeadsetUuids = {bluez::kAudioSink, bluez::kHandsFree};
const std::vector<std::string> kPhoneUuids = {bluez::kAudioSource,
                                              "00001105-0000-1000-8000-00805f9b34fb"};
const std::vector<std::string> kMouseUuids = {"00001124-0000-1000-8000-00805f9b34fb"};

PairedDevice device(std::string name, std::string address, std::vector<std::string> uuids,
                    bool connected = false) {
  PairedDevice d;
  d.path = "/org/bluez/hci0/dev_" + address;
  for (char& c : d.path) {
    if (c == ':') c = '_';
  }
  d.name = std::move(name);
  d.address = std::move(address);
  d.uuids = std::move(uuids);
  d.connected = connected;
  return d;
}

SimBluetoothAnswer refusing(std::string name, std::string message) {
  SimBluetoothAnswer a;
  a.refusal = kr_sys::BluetoothRefusal{std::move(name), std::move(message)};
  return a;
}

BtAddr addr(std::string_view text) {
  return BtAddr::parse(text).value();
}

struct Desk : ::testing::Test {
  std::shared_ptr<SimBluetooth> bus = std::make_shared<SimBluetooth>();
  std::int64_t now = 0;
  std::vector<std::int64_t> slept;
  std::unique_ptr<BtBackend> backend = bluez::new_backend(bus, {[this] { return now; },
                                                                [this](std::int64_t ms) {
                                                                  slept.push_back(ms);
                                                                  now += ms;
                                                                }});

  void have(std::vector<PairedDevice> devices, bool adapter_takes_sound = true) {
    kr_sys::BluetoothState state;
    state.devices = std::move(devices);
    state.adapter_uuids = {"00001200-0000-1000-8000-00805f9b34fb"};
    if (adapter_takes_sound) state.adapter_uuids.push_back("0000110B-0000-1000-8000-00805F9B34FB");
    bus->set_state(std::move(state));
  }
  std::string device_text(std::string name, bool connect, bool receiver = false) {
    auto r = worker::serve(*backend, 7, request::Device{std::move(name), connect, receiver});
    EXPECT_EQ(r.id, 7u);
    const auto& result = std::get<reply::Device>(r.body).result;
    return result.ok() ? "ok: " + result.value() : "failed: " + result.error();
  }
  std::string headset_text(HeadsetOp op, std::string_view address) {
    auto r = worker::serve(*backend, 9, request::Headset{op, addr(address)});
    const auto& h = std::get<reply::Headset>(r.body);
    EXPECT_EQ(h.op, op);
    if (!h.result.ok()) return "failed: " + h.result.error();
    return h.result.value() ? "true" : "false";
  }
};

TEST_F(Desk, ANamedDeviceIsFoundByAddressFirstThenByItsOneName) {
  have({device("Headset", "11:22:33:44:55:66", kHeadsetUuids),
        device("  wOrK HEADSET ", "22:33:44:55:66:77", kHeadsetUuids),
        device("11:22:33:44:55:66", "33:44:55:66:77:88", kHeadsetUuids),
        device("66:77:88:99:AA:BB", "77:88:99:AA:BB:CC", kHeadsetUuids),
        device("Twin", "44:55:66:77:88:99", kHeadsetUuids),
        device("twin", "55:66:77:88:99:AA", kHeadsetUuids)});
  struct Case {
    std::string asked;
    std::string want;
  };
  const Case cases[] = {
      // An address beats a device that has it as its name.
      {"11:22:33:44:55:66", "ok: Headset is connected to this computer"},
      {" 11-22-33-44-55-66 ", "ok: Headset is connected to this computer"},
      {"33:44:55:66:77:88", "ok: 11:22:33:44:55:66 is connected to this computer"},
      // An address no device has is matched as a name.
      {"66:77:88:99:aa:bb", "ok: 66:77:88:99:AA:BB is connected to this computer"},
      {"work headset", "ok:   wOrK HEADSET  is connected to this computer"},
      {"Twin",
       "failed: 2 paired devices are called Twin: name one by its address (44:55:66:77:88:99, "
       "55:66:77:88:99:AA)"},
      {" Nobody ",
       "failed: no device paired with this computer is called Nobody: `korvane bluetooth` lists "
       "them, by name and address"},
  };
  for (const auto& c : cases) {
    const auto state = bus->read().value();
    for (const auto& d : state.devices) bus->call(d.path, DeviceCall::Disconnect);
    EXPECT_EQ(device_text(c.asked, true), c.want) << c.asked;
  }
  EXPECT_EQ(device_text("Headset", false), "ok: Headset is let go by this computer");
}

TEST_F(Desk, APhoneThatPlaysHereNeedsTheReceiverAndUsesItsSourceProfile) {
  have({device("Phone", "AA:BB:CC:00:11:22", kPhoneUuids)});
  EXPECT_EQ(device_text("phone", true, false),
            "failed: Phone streams its sound to computers, which this one takes only with the "
            "phone receiver on: run `korvane bluetooth receiver on`");
  EXPECT_TRUE(bus->calls().empty());
  EXPECT_EQ(device_text("phone", true, true),
            "ok: Phone is connected: what it plays now plays on this computer");
  EXPECT_EQ(device_text("phone", false, true), "ok: Phone no longer plays on this computer");
  const std::string path = "/org/bluez/hci0/dev_AA_BB_CC_00_11_22";
  const std::vector<SimBluetoothCall> want = {
      {path, DeviceCall::ConnectProfile, bluez::kAudioSource},
      {path, DeviceCall::DisconnectProfile, bluez::kAudioSource}};
  EXPECT_EQ(bus->calls(), want);

  bus->answer(path, DeviceCall::ConnectProfile,
              refusing("org.bluez.Error.NotAuthorized", "Not Authorized"));
  EXPECT_EQ(device_text("Phone", true, true), "failed: BlueZ would not let Phone play here");
  bus->answer(path, DeviceCall::ConnectProfile,
              refusing("org.freedesktop.DBus.Error.NoReply", "no reply"));
  EXPECT_EQ(device_text("Phone", true, true),
            "failed: Phone did not answer: is its Bluetooth on, and is it near?");
  bus->answer(path, DeviceCall::ConnectProfile,
              refusing("org.bluez.Error.Failed", "br-connection-busy"));
  EXPECT_EQ(device_text("Phone", true, true),
            "failed: Phone could not be connected (br-connection-busy)");

  // Without an adapter that takes sound, the phone is only a paired device with an address.
  have({device("Phone", "AA:BB:CC:00:11:22", kPhoneUuids)}, false);
  EXPECT_EQ(device_text("Phone", true, true),
            "failed: BlueZ shows no sound device for AA:BB:CC:00:11:22: is it a headset, and "
            "paired as one?");
}

TEST_F(Desk, TheDeviceListMarksWhatPlaysHereAndLeavesOutBadAddresses) {
  have({device("Headset", "11:22:33:44:55:66", kHeadsetUuids, true),
        device("Phone", "AA:BB:CC:00:11:22", kPhoneUuids), device("Odd", "not-an-address", {})});
  auto r = worker::serve(*backend, 3, request::Devices{});
  const auto& list = std::get<reply::Devices>(r.body).result;
  ASSERT_TRUE(list.ok());
  const std::vector<BtDevice> want = {
      {"Headset", std::nullopt, addr("11:22:33:44:55:66"), true, false},
      {"Phone", "/org/bluez/hci0/dev_AA_BB_CC_00_11_22", addr("AA:BB:CC:00:11:22"), false, true},
  };
  EXPECT_EQ(list.value(), want);

  bus->fail_reading("BlueZ does not run (no org.bluez on the system bus)");
  auto failed = worker::serve(*backend, 4, request::Devices{});
  EXPECT_EQ(std::get<reply::Devices>(failed.body).result.error(),
            "BlueZ does not run (no org.bluez on the system bus)");
}

TEST_F(Desk, TheHeadsetIsCheckedConnectedAndLetGoWithinItsWindows) {
  const std::string headset = "11:22:33:44:55:66";
  const std::string path = "/org/bluez/hci0/dev_11_22_33_44_55_66";
  have({device("Headset", headset, kHeadsetUuids),
        device("Mouse", "00:11:22:33:44:55", kMouseUuids)});
  EXPECT_EQ(headset_text(HeadsetOp::Check, headset), "false");
  EXPECT_EQ(headset_text(HeadsetOp::Check, "00:11:22:33:44:55"),
            "failed: BlueZ shows no sound device for 00:11:22:33:44:55: is it a headset, and "
            "paired as one?");
  EXPECT_EQ(headset_text(HeadsetOp::Connect, "99:88:77:66:55:44"),
            "failed: 99:88:77:66:55:44 is not paired with this computer: pair it in the Bluetooth "
            "settings first, while it is in pairing mode");

  // Its sound comes on the third look, 500 ms after the call.
  bus->answer(path, DeviceCall::Connect, {std::nullopt, true, 2});
  EXPECT_EQ(headset_text(HeadsetOp::Connect, headset), "true");
  EXPECT_EQ(now, 500);
  EXPECT_EQ(headset_text(HeadsetOp::Check, headset), "true");
  // Already connected: BlueZ is not asked.
  const auto before = bus->calls().size();
  EXPECT_EQ(headset_text(HeadsetOp::Connect, headset), "true");
  EXPECT_EQ(bus->calls().size(), before);

  // Letting go that never takes gives up after 6 s, looking every 250 ms.
  bus->answer(path, DeviceCall::Disconnect, {});
  now = 0;
  slept.clear();
  EXPECT_EQ(headset_text(HeadsetOp::LetGo, headset),
            "failed: BlueZ asked it to let go, but its sound is still connected");
  EXPECT_EQ(now, 6000);
  EXPECT_EQ(slept, std::vector<std::int64_t>(24, 250));

  bus->answer(path, DeviceCall::Disconnect,
              refusing("org.bluez.Error.NotConnected", "Not Connected"));
  EXPECT_EQ(headset_text(HeadsetOp::LetGo, headset), "true");
  bus->answer(path, DeviceCall::Disconnect,
              refusing("org.bluez.Error.Failed", "Input/output error"));
  EXPECT_EQ(headset_text(HeadsetOp::LetGo, headset), "failed: BlueZ refused: Input/output error");

  bus->answer(path, DeviceCall::Disconnect, {std::nullopt, false, 0});
  bus->call(path, DeviceCall::Disconnect);
  bus->answer(path, DeviceCall::Connect, {});
  now = 0;
  EXPECT_EQ(headset_text(HeadsetOp::Connect, headset),
            "failed: BlueZ asked it to connect, but its sound did not come: is it on, in range, "
            "and free of the other computers?");
  EXPECT_EQ(now, 12000);
}

TEST_F(Desk, TheReceiverTellsWhatItEnabledOnceAndForgetsItWhenOff) {
  have({device("Phone", "AA:BB:CC:00:11:22", kPhoneUuids),
        device("Tablet", "AA:BB:CC:00:11:33", kPhoneUuids),
        device("Headset", "11:22:33:44:55:66", kHeadsetUuids)});
  auto receiver = [&](bool on) {
    auto r = worker::serve(*backend, 5, request::Receiver{on});
    const auto& result = std::get<reply::Receiver>(r.body).result;
    if (!result.ok()) return "failed: " + result.error();
    return result.value().value_or("(nothing)");
  };
  EXPECT_EQ(receiver(false), "(nothing)");
  EXPECT_EQ(receiver(true),
            "these can play their sound on this computer now, from their own Bluetooth menu or "
            "with `korvane bluetooth connect <name>`: Phone, Tablet");
  EXPECT_EQ(receiver(true), "(nothing)");
  // A newly paired phone is told alone; one that went away is forgotten.
  have({device("Phone", "AA:BB:CC:00:11:22", kPhoneUuids),
        device("Radio", "AA:BB:CC:00:11:44", kPhoneUuids)});
  EXPECT_EQ(receiver(true),
            "these can play their sound on this computer now, from their own Bluetooth menu or "
            "with `korvane bluetooth connect <name>`: Radio");
  EXPECT_EQ(receiver(false), "this computer no longer takes paired devices' sound");
  EXPECT_EQ(receiver(false), "(nothing)");
  EXPECT_TRUE(bus->calls().empty()) << "enabling asks BlueZ for nothing";
  bus->fail_reading("BlueZ does not run (no org.bluez on the system bus)");
  EXPECT_EQ(receiver(true),
            "failed: the devices that can play here cannot be listed (BlueZ does not run (no "
            "org.bluez on the system bus))");
}

// A factory that records on which thread it made the backend, and a backend that records its end.
struct Recorded {
  std::thread::id made_on;
  std::atomic<bool> dropped{false};
};
class EndingBackend final : public BtBackend {
 public:
  explicit EndingBackend(Recorded& r) : r_(r) {}
  ~EndingBackend() override { r_.dropped = true; }
  BtResult<bool> is_connected(const BtAddr&) override { return true; }
  BtResult<kr_core::Unit> connect(const BtAddr& a) override {
    return kr_core::Err{BtError::not_paired(a)};
  }
  BtResult<kr_core::Unit> let_go(const BtAddr&) override { return kr_core::kOk; }
  BtResult<std::vector<BtDevice>> devices() override { return std::vector<BtDevice>{}; }
  BtResult<std::optional<std::string>> set_receiver(bool) override {
    return std::optional<std::string>{};
  }
  BtResult<kr_core::Unit> play_here(const BtDevice&) override { return kr_core::kOk; }
  BtResult<kr_core::Unit> stop_playing_here(const BtDevice&) override { return kr_core::kOk; }

 private:
  Recorded& r_;
};
class RecordingFactory final : public BtFactory {
 public:
  explicit RecordingFactory(Recorded& r) : r_(r) {}
  std::unique_ptr<BtBackend> make() override {
    r_.made_on = std::this_thread::get_id();
    return std::make_unique<EndingBackend>(r_);
  }

 private:
  Recorded& r_;
};

TEST(BluetoothThread, AnswersInOrderWithTheIdsAndEndsWhenTheSenderGoes) {
  Recorded recorded;
  auto [tx, rx] = kr_rt::make_unbounded_queue<worker::Request>();
  std::vector<BtReply> replies;
  std::thread::id ran_on;
  std::thread thread([&, rx = std::move(rx)]() mutable {
    ran_on = std::this_thread::get_id();
    worker::run([&rx] { return rx.recv(); }, std::make_shared<RecordingFactory>(recorded),
                [&](BtReply r) { replies.push_back(std::move(r)); });
  });
  const BtAddr a = addr("11:22:33:44:55:66");
  ASSERT_TRUE(tx.try_send({41, request::Headset{HeadsetOp::Check, a}}).ok());
  ASSERT_TRUE(tx.try_send({40, request::Headset{HeadsetOp::Connect, a}}).ok());
  ASSERT_TRUE(tx.try_send({42, request::Device{"x", true, false}}).ok());
  { auto gone = std::move(tx); }
  thread.join();
  EXPECT_TRUE(recorded.dropped);
  EXPECT_EQ(recorded.made_on, ran_on) << "the backend is made on the Bluetooth thread";
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].id, 41u);
  EXPECT_TRUE(std::get<reply::Headset>(replies[0].body).result.value());
  EXPECT_EQ(replies[1].id, 40u);
  EXPECT_EQ(std::get<reply::Headset>(replies[1].body).result.error(),
            "11:22:33:44:55:66 is not paired with this computer: pair it in the Bluetooth "
            "settings first, while it is in pairing mode");
  EXPECT_EQ(replies[2].id, 42u);
  EXPECT_EQ(std::get<reply::Device>(replies[2].body).result.error(),
            "no device paired with this computer is called x: `korvane bluetooth` lists them, by "
            "name and address");
}

}  // namespace
}  // namespace kr_bt
