#pragma once

// dbusmock's BlueZ on a private bus: the adapter hci0, which offers to take a device's sound as
// a sink, and the device calls the mock saw.

#include <string>

#include "kr_test/private_bus.hpp"

namespace kr_test {

// Starts BlueZ with its adapter; false when it did not come.
inline bool start_bluez(PrivateBus& bus) {
  if (!bus.start_mock("org.bluez", {"--template", "bluez5"})) return false;
  return bus.python(R"py(
obj('org.bluez', '/').AddAdapter('hci0', 'lap', dbus_interface='org.bluez.Mock')
obj('org.bluez', '/org/bluez/hci0').UpdateProperties('org.bluez.Adapter1', {'UUIDs': dbus.Array(
    ['00001200-0000-1000-8000-00805f9b34fb', '0000110b-0000-1000-8000-00805f9b34fb'],
    signature='s')}, dbus_interface='org.freedesktop.DBus.Mock')
)py") == "";
}

// The device calls (Connect, Disconnect and the profile ones) the mock saw on `path`, one a
// line in order, with their arguments.
inline std::string bluez_calls(const PrivateBus& bus, const std::string& path) {
  return bus.python("for c in obj('org.bluez', '" + path +
                    "').GetCalls(dbus_interface='org.freedesktop.DBus.Mock'):\n"
                    "    if c[1] in ('Connect', 'Disconnect', 'ConnectProfile', "
                    "'DisconnectProfile'):\n"
                    "        print(c[1], *[str(x) for x in c[2]])");
}

}  // namespace kr_test
