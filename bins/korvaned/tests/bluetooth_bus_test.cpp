// The paired Bluetooth devices from BlueZ, against dbusmock's BlueZ on a private system bus:
// read directly, and by the Bluetooth thread for the engine's requests.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kr_bt/bluez.hpp"
#include "kr_sys/bluetooth_devices.hpp"
#include "kr_test/private_bus_test.hpp"
#include "workers/bluetooth.hpp"

namespace korvaned::workers {
namespace {

using namespace std::chrono_literals;

// Generous: the machine is shared and loaded; only what never happens fails.
constexpr auto kLimit = 30s;

class BluezBusTest : public kr_test::PrivateBusTest {
 protected:
  // BlueZ with one adapter: a connected headset, a phone the user renamed, and a mouse that
  // was seen but never paired.
  void start_bluez() {
    ASSERT_TRUE(bus_->start_mock("org.bluez", {"--template", "bluez5"}));
    const std::string mock = "m = obj('org.bluez', '/')\n";
    EXPECT_EQ(
        python(mock + "m.AddAdapter('hci0', 'lap', dbus_interface='org.bluez.Mock')\n"
                      "for a, n in [('AA:BB:CC:00:11:22', 'Phone'), ('11:22:33:44:55:66', "
                      "'Headset'), ('00:11:22:33:44:55', 'Mouse')]:\n"
                      "    m.AddDevice('hci0', a, n, dbus_interface='org.bluez.Mock')\n"
                      "for a in ['AA:BB:CC:00:11:22', '11:22:33:44:55:66']:\n"
                      "    m.PairDevice('hci0', a, 0x240404, dbus_interface='org.bluez.Mock')\n"
                      "m.ConnectDevice('hci0', '11:22:33:44:55:66', "
                      "dbus_interface='org.bluez.Mock')\n"
                      "obj('org.bluez', '/org/bluez/hci0/dev_11_22_33_44_55_66')."
                      "UpdateProperties('org.bluez.Device1', {'UUIDs': dbus.Array(["
                      "'0000110b-0000-1000-8000-00805f9b34fb'], signature='s'), 'Connected': "
                      "dbus.Boolean(True)}, dbus_interface='org.freedesktop.DBus.Mock')\n"
                      "obj('org.bluez', '/org/bluez/hci0/dev_AA_BB_CC_00_11_22').Set("
                      "'org.bluez.Device1', 'Alias', 'Kitchen phone', "
                      "dbus_interface='org.freedesktop.DBus.Properties')"),
        "");
  }
};

TEST_F(BluezBusTest, PairedDevicesInPathOrderWithTheUsersNames) {
  auto devices = kr_sys::bluez_devices();
  auto none = devices->paired();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "BlueZ does not run (no org.bluez on the system bus)");

  start_bluez();
  auto got = devices->paired();
  ASSERT_TRUE(got.ok()) << got.error();
  std::string listed;
  for (const auto& d : got.value()) {
    listed += d.name + " " + d.address + (d.connected ? " connected " : " ") + d.path + "\n";
  }
  EXPECT_EQ(listed,
            "Headset 11:22:33:44:55:66 connected /org/bluez/hci0/dev_11_22_33_44_55_66\n"
            "Kitchen phone AA:BB:CC:00:11:22 /org/bluez/hci0/dev_AA_BB_CC_00_11_22\n");
}

TEST_F(BluezBusTest, TheBluetoothThreadListsWhatBluezHasAndChecksTheHeadset) {
  start_bluez();
  auto [events_tx, events_rx] = kr_rt::make_unbounded_queue<engine::WorkerEvent>();
  auto [tx, rx] = kr_rt::make_unbounded_queue<BluetoothRequest>();
  std::thread thread([rx = std::move(rx), events = events_tx]() mutable {
    run_bluetooth(std::move(rx), std::make_shared<kr_bt::bluez::Factory>(), events);
  });
  BluetoothRequest list;
  list.number = 41;
  list.ask = BluetoothAsk::Devices;
  BluetoothRequest connect;
  connect.number = 42;
  connect.ask = BluetoothAsk::Device;
  connect.device = "headset";
  connect.connect = true;
  ASSERT_TRUE(tx.try_send(list).ok());
  ASSERT_TRUE(tx.try_send(connect).ok());

  auto first = events_rx.recv_for(kLimit);
  ASSERT_TRUE(first.ok());
  const auto& devices = std::get<engine::worker::BluetoothReport>(*first);
  EXPECT_EQ(devices.kind, engine::worker::BluetoothReportKind::Devices);
  EXPECT_EQ(devices.number, 41u);
  ASSERT_TRUE(devices.outcome.ok());
  ASSERT_EQ(devices.devices.size(), 2u);
  EXPECT_EQ(devices.devices[0].name, "Headset");
  ASSERT_TRUE(devices.devices[0].address);
  EXPECT_EQ(devices.devices[0].address->to_text(), "11:22:33:44:55:66");
  EXPECT_TRUE(devices.devices[0].connected);
  EXPECT_EQ(devices.devices[1].name, "Kitchen phone");
  EXPECT_FALSE(devices.devices[1].connected);

  // Already connected: done without asking BlueZ.
  auto second = events_rx.recv_for(kLimit);
  ASSERT_TRUE(second.ok());
  const auto& connected = std::get<engine::worker::BluetoothReport>(*second);
  EXPECT_EQ(connected.number, 42u);
  ASSERT_TRUE(connected.outcome.ok()) << connected.outcome.error();
  EXPECT_EQ(connected.outcome.value(), "Headset is connected to this computer");

  { auto last = std::move(tx); }
  thread.join();
}

}  // namespace
}  // namespace korvaned::workers
