// The Bluetooth headset follows the keyboard: each computer has its own BlueZ (dbusmock) with
// the same paired headset, and the desk listens through it. A keyboard move lets it go on alpha
// and connects it on beta; home again, beta lets it go and alpha connects it. `korvane bluetooth
// connect` asks BlueZ for it directly.

#include <gtest/gtest.h>

#include "kr_test/computer.hpp"

namespace korvane_e2e {
namespace {

constexpr const char* kHeadsetPath = "/org/bluez/hci0/dev_11_22_33_44_55_66";
constexpr const char* kSettings =
    "[bluetooth]\nheadset = \"11:22:33:44:55:66\"\n[audio]\nlisten = \"bluetooth\"\n";

// BlueZ with one adapter and the paired headset, connected or not; its Connect and Disconnect
// change the Connected property as BlueZ does (the mock's own only send a signal).
std::string start_bluez(Computer& c, bool connected) {
  if (!c.bus().start_mock("org.bluez", {"--template", "bluez5"})) return c.name() + ": no BlueZ";
  return c.bus().python(std::string(R"py(
m = obj('org.bluez', '/')
mock = 'org.freedesktop.DBus.Mock'
m.AddAdapter('hci0', 'lap', dbus_interface='org.bluez.Mock')
m.AddDevice('hci0', '11:22:33:44:55:66', 'Headset', dbus_interface='org.bluez.Mock')
m.PairDevice('hci0', '11:22:33:44:55:66', 0x240404, dbus_interface='org.bluez.Mock')
d = obj('org.bluez', ')py") +
                        kHeadsetPath + R"py(')
d.UpdateProperties('org.bluez.Device1', {'UUIDs': dbus.Array(
    ['0000110b-0000-1000-8000-00805f9b34fb', '0000111e-0000-1000-8000-00805f9b34fb'],
    signature='s'), 'Connected': dbus.Boolean()py" +
                        (connected ? "True" : "False") + R"py()},
    dbus_interface=mock)
for method, value in [('Connect', True), ('Disconnect', False)]:
    d.AddMethod('org.bluez.Device1', method, '', '',
                "self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(%s)})"
                % value, dbus_interface=mock)
)py");
}

// The headset calls the mock saw, one word each: "Connect", "Disconnect".
std::string calls(Computer& c) {
  return c.bus().python(std::string("for t, name, args in obj('org.bluez', '") + kHeadsetPath +
                        "').GetCalls(dbus_interface='org.freedesktop.DBus.Mock'):\n"
                        "    if name in ('Connect', 'Disconnect'): print(name, end=' ')");
}

// Waits until `c`'s mock saw `want`; the last list it saw.
bool calls_become(Computer& c, const std::string& want, std::string& last) {
  return comes_true([&] {
    last = calls(c);
    return last == want;
  });
}

class Headset : public Desk {};

TEST_F(Headset, FollowsTheKeyboardToTheOtherComputerAndBack) {
  TwoComputers& net = desk();
  ASSERT_EQ(start_bluez(net.alpha, true), "");
  ASSERT_EQ(start_bluez(net.beta, false), "");
  ASSERT_NO_FATAL_FAILURE(paired_desk(net, kSettings, kSettings));
  std::string last;
  ASSERT_TRUE(net.alpha.korvane_until(
      {"status"}, "\nBluetooth headset: the headset 11:22:33:44:55:66 follows the keyboard", last))
      << last << net.logs();

  ASSERT_EQ(move(net.alpha, net.beta), "") << net.logs();
  ASSERT_TRUE(calls_become(net.beta, "Connect ", last)) << last << net.logs();
  // Beta connects only once alpha let it go.
  EXPECT_EQ(calls(net.alpha), "Disconnect ") << net.logs();
  EXPECT_TRUE(net.alpha.korvane_until(
      {"status"}, "\nBluetooth headset: the headset is connected to beta\n", last))
      << last << net.logs();
  EXPECT_TRUE(net.beta.korvane_until(
      {"status"}, "\nBluetooth headset: the headset is connected here, for alpha's keyboard\n",
      last))
      << last << net.logs();

  const auto home = net.alpha.korvane({"home"});
  ASSERT_EQ(home.status, 0) << home.out << home.err << net.logs();
  ASSERT_TRUE(calls_become(net.alpha, "Disconnect Connect ", last)) << last << net.logs();
  EXPECT_EQ(calls(net.beta), "Connect Disconnect ") << net.logs();
  EXPECT_TRUE(net.alpha.korvane_until(
      {"status"}, "\nBluetooth headset: the headset 11:22:33:44:55:66 follows the keyboard", last))
      << last << net.logs();
  // Asked by name on beta, whose keyboard never moved, BlueZ connects it there.
  const auto connect = net.beta.korvane({"bluetooth", "connect", "Headset"});
  EXPECT_EQ(connect.status, 0) << connect.err << net.logs();
  EXPECT_EQ(connect.out, "Headset is connected to this computer\n");
  EXPECT_EQ(calls(net.beta), "Connect Disconnect Connect ");
}

}  // namespace
}  // namespace korvane_e2e
