// The BlueZ backend against dbusmock's BlueZ on a private system bus: what it reads, and the
// calls the mock sees. The mock's own Connect and Disconnect only send a signal, so the tests
// give them code that changes the Connected property as BlueZ does.

#include <gtest/gtest.h>

#include "kr_bt/bluez.hpp"
#include "kr_bt/worker.hpp"
#include "kr_test/bluez_mock.hpp"
#include "kr_test/private_bus_test.hpp"

namespace kr_bt {
namespace {

constexpr const char* kHeadsetPath = "/org/bluez/hci0/dev_11_22_33_44_55_66";
constexpr const char* kPhonePath = "/org/bluez/hci0/dev_AA_BB_CC_00_11_22";

class BluezBackendBus : public kr_test::PrivateBusTest {
 protected:
  void SetUp() override {
    kr_test::PrivateBusTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(kr_test::start_bluez(*bus_));
    ASSERT_EQ(python(R"py(
m = obj('org.bluez', '/')
mock = 'org.freedesktop.DBus.Mock'
sound = ['0000110b-0000-1000-8000-00805f9b34fb', '0000111e-0000-1000-8000-00805f9b34fb']
for a, n, uuids in [('11:22:33:44:55:66', 'Headset', sound), ('AA:BB:CC:00:11:22', 'Phone', None),
                    ('00:11:22:33:44:55', 'Mouse', ['00001124-0000-1000-8000-00805f9b34fb']),
                    ('22:22:22:22:22:01', 'Twin', sound), ('22:22:22:22:22:02', 'twin', sound),
                    ('33:33:33:33:33:33', '11:22:33:44:55:66', sound)]:
    m.AddDevice('hci0', a, n, dbus_interface='org.bluez.Mock')
    m.PairDevice('hci0', a, 0x240404, dbus_interface='org.bluez.Mock')
    d = obj('org.bluez', '/org/bluez/hci0/dev_' + a.replace(':', '_'))
    if uuids:
        d.UpdateProperties('org.bluez.Device1', {'UUIDs': dbus.Array(uuids, signature='s')},
                           dbus_interface=mock)
    for method, value in [('Connect', True), ('Disconnect', False)]:
        d.AddMethod('org.bluez.Device1', method, '', '',
                    "self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(%s)})"
                    % value, dbus_interface=mock)
)py"),
              "");
    backend_ =
        bluez::new_backend(kr_sys::bluez_devices(),
                           {[this] { return now_; }, [this](std::int64_t ms) { now_ += ms; }});
  }

  // The device calls the mock saw on `path`, in order, with their arguments.
  std::string calls(const std::string& path) { return kr_test::bluez_calls(*bus_, path); }
  std::string headset(HeadsetOp op, std::string_view address = "11:22:33:44:55:66") {
    auto r =
        worker::serve(*backend_, 1, request::Headset{op, kr_core::BtAddr::parse(address).value()});
    const auto& result = std::get<reply::Headset>(r.body).result;
    if (!result.ok()) return result.error();
    return result.value() ? "true" : "false";
  }
  std::string device(std::string name, bool connect, bool receiver = true) {
    auto r = worker::serve(*backend_, 2, request::Device{std::move(name), connect, receiver});
    const auto& result = std::get<reply::Device>(r.body).result;
    return result.ok() ? result.value() : result.error();
  }
  std::string receiver(bool on) {
    auto r = worker::serve(*backend_, 3, request::Receiver{on});
    const auto& result = std::get<reply::Receiver>(r.body).result;
    return result.ok() ? result.value().value_or("(nothing)") : result.error();
  }

  // Gives the device at `path` the Python `code` as the body of its method `method`.
  void method(const std::string& path, const std::string& name, const std::string& signature,
              const std::string& code) {
    ASSERT_EQ(
        python("obj('org.bluez', '" + path + "').AddMethod('org.bluez.Device1', '" + name + "', '" +
               signature + "', '', \"" + code + "\", dbus_interface='org.freedesktop.DBus.Mock')"),
        "");
  }
  void set_connected(const std::string& path) {
    ASSERT_EQ(python("obj('org.bluez', '" + path +
                     "').UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(True)}, "
                     "dbus_interface='org.freedesktop.DBus.Mock')"),
              "");
  }

  std::int64_t now_ = 0;
  std::unique_ptr<BtBackend> backend_;
};

TEST_F(BluezBackendBus, TheHeadsetIsCheckedConnectedAndLetGoThroughBluez) {
  EXPECT_EQ(headset(HeadsetOp::Check), "false");
  EXPECT_EQ(headset(HeadsetOp::Connect), "true");
  EXPECT_EQ(headset(HeadsetOp::Check), "true");
  // Already connected: BlueZ is not asked again.
  EXPECT_EQ(headset(HeadsetOp::Connect), "true");
  EXPECT_EQ(calls(kHeadsetPath), "Connect\n");
  EXPECT_EQ(headset(HeadsetOp::LetGo), "true");
  EXPECT_EQ(headset(HeadsetOp::Check), "false");
  EXPECT_EQ(headset(HeadsetOp::LetGo), "true");
  EXPECT_EQ(calls(kHeadsetPath), "Connect\nDisconnect\n");
  EXPECT_EQ(device("11:22:33:44:55:66", true), "Headset is connected to this computer");
  EXPECT_EQ(device(" headset ", false), "Headset is let go by this computer");
}

TEST_F(BluezBackendBus, WhatCannotBeDoneSaysWhy) {
  EXPECT_EQ(headset(HeadsetOp::Connect, "99:88:77:66:55:44"),
            "99:88:77:66:55:44 is not paired with this computer: pair it in the Bluetooth "
            "settings first, while it is in pairing mode");
  EXPECT_EQ(headset(HeadsetOp::Check, "00:11:22:33:44:55"),
            "BlueZ shows no sound device for 00:11:22:33:44:55: is it a headset, and paired as "
            "one?");
  EXPECT_EQ(device("twin", true),
            "2 paired devices are called twin: name one by its address (22:22:22:22:22:01, "
            "22:22:22:22:22:02)");
  // A headset whose sound never comes: BlueZ is looked at every 250 ms for 12 s.
  ASSERT_EQ(python("obj('org.bluez', '" + std::string(kHeadsetPath) +
                   "').AddMethod('org.bluez.Device1', 'Connect', '', '', '', "
                   "dbus_interface='org.freedesktop.DBus.Mock')"),
            "");
  EXPECT_EQ(headset(HeadsetOp::Connect),
            "BlueZ asked it to connect, but its sound did not come: is it on, in range, and free "
            "of the other computers?");
  EXPECT_EQ(now_, 12'000);
}

TEST_F(BluezBackendBus, APhonePlaysHereThroughItsSourceProfileWhileTheReceiverIsOn) {
  EXPECT_EQ(receiver(true),
            "these can play their sound on this computer now, from their own Bluetooth menu or "
            "with `korvane bluetooth connect <name>`: Phone");
  EXPECT_EQ(receiver(true), "(nothing)");
  EXPECT_EQ(device("Phone", true), "Phone is connected: what it plays now plays on this computer");
  EXPECT_EQ(device("Phone", false), "Phone no longer plays on this computer");
  const std::string phone = "/org/bluez/hci0/dev_AA_BB_CC_00_11_22";
  EXPECT_EQ(calls(phone),
            "ConnectProfile 0000110a-0000-1000-8000-00805f9b34fb\n"
            "DisconnectProfile 0000110a-0000-1000-8000-00805f9b34fb\n");
  EXPECT_EQ(receiver(false), "this computer no longer takes paired devices' sound");
  EXPECT_EQ(receiver(false), "(nothing)");

  auto r = worker::serve(*backend_, 4, request::Devices{});
  const auto& list = std::get<reply::Devices>(r.body).result;
  ASSERT_TRUE(list.ok()) << list.error();
  std::string rows;
  for (const BtDevice& d : list.value()) {
    rows +=
        d.name + (d.can_play_here ? " plays here" : "") + (d.connected ? " connected" : "") + "\n";
  }
  // In the order of their paths.
  EXPECT_EQ(rows, "Mouse\nHeadset\nTwin\ntwin\n11:22:33:44:55:66\nPhone plays here\n");
}

TEST_F(BluezBackendBus, TurningTheReceiverOffLetsGoOfWhatPlaysHereAndSaysOnlyThat) {
  // The phone plays here; the headset is connected too, for its own sound.
  set_connected(kPhonePath);
  set_connected(kHeadsetPath);
  EXPECT_EQ(receiver(true),
            "these can play their sound on this computer now, from their own Bluetooth menu or "
            "with `korvane bluetooth connect <name>`: Phone");
  EXPECT_EQ(receiver(false),
            "this computer no longer takes paired devices' sound, and let go of Phone");
  EXPECT_EQ(calls(kPhonePath), "DisconnectProfile 0000110a-0000-1000-8000-00805f9b34fb\n");
  EXPECT_EQ(calls(kHeadsetPath), "");

  // Connected, but not through its sound profile: nothing was let go, nothing is claimed.
  method(kPhonePath, "DisconnectProfile", "s",
         "raise dbus.exceptions.DBusException('not connected', "
         "name='org.bluez.Error.NotConnected')");
  EXPECT_EQ(receiver(false), "(nothing)");

  // BlueZ keeps it: the answer says so, and nothing else.
  method(kPhonePath, "DisconnectProfile", "s",
         "raise dbus.exceptions.DBusException('busy', name='org.bluez.Error.Failed')");
  EXPECT_EQ(receiver(false),
            "Phone could not be let go (BlueZ refused: busy), so it still plays here");
}

TEST_F(BluezBackendBus, OneBusConnectionServesEveryReading) {
  // dbus-daemon names each new connection one number above the last, so the names of two
  // connections of the test's own, made before and after, count the ones made in between.
  auto serial = [&] {
    const std::string name = python("print(b.get_unique_name())");
    return std::stoi(name.substr(name.find('.') + 1));
  };
  const int before = serial();
  EXPECT_EQ(headset(HeadsetOp::Check), "false");
  EXPECT_EQ(receiver(true),
            "these can play their sound on this computer now, from their own Bluetooth menu or "
            "with `korvane bluetooth connect <name>`: Phone");
  // A sound that never comes: BlueZ is looked at every 250 ms until the connect gives up.
  method(kHeadsetPath, "Connect", "", "");
  EXPECT_EQ(headset(HeadsetOp::Connect),
            "BlueZ asked it to connect, but its sound did not come: is it on, in range, and free "
            "of the other computers?");
  const int after = serial();
  EXPECT_EQ(after - before - 2, 1) << "connections made for the readings";
}

}  // namespace
}  // namespace kr_bt
