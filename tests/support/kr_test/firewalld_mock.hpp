#pragma once

// firewalld on a test's private system bus: a dbusmock object whose methods the test sets, with
// one zone in use ("public"), panic mode off and the services mdns (5353/udp), korvane
// (60000-61000/udp) and ssh (22/tcp).

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "kr_test/private_bus.hpp"

namespace kr_test {

class FirewalldMock {
 public:
  explicit FirewalldMock(PrivateBus& bus) : bus_(bus) {}

  // Starts the mock with its defaults; false when it did not come up.
  bool start() {
    if (!bus_.start_mock("org.fedoraproject.FirewallD1",
                         {"org.fedoraproject.FirewallD1", "/org/fedoraproject/FirewallD1",
                          "org.fedoraproject.FirewallD1"})) {
      return false;
    }
    panic(false);
    set("", "getDefaultZone", "", "s", "ret = 'public'");
    services(
        "{'mdns': {'ports': dbus.Array([('5353', 'udp')], signature='(ss)')}, "
        "'korvane': {'ports': dbus.Array([('60000-61000', 'udp')], signature='(ss)')}, "
        "'ssh': {'ports': dbus.Array([('22', 'tcp')], signature='(ss)')}}");
    active("{'public': {'interfaces': ['eth0']}}");
    return true;
  }

  // Sets firewalld's `method` (on the zone interface when `zone_interface` is ".zone").
  void set(const std::string& zone_interface, const std::string& method, const std::string& in,
           const std::string& out, const std::string& code) {
    EXPECT_EQ(bus_.python("obj('org.fedoraproject.FirewallD1', '/org/fedoraproject/FirewallD1')"
                          ".AddMethod('org.fedoraproject.FirewallD1" +
                          zone_interface + "', '" + method + "', '" + in + "', '" + out + "', \"" +
                          code + "\", dbus_interface='org.freedesktop.DBus.Mock')"),
              "");
  }
  // How many times firewalld's `method` was called so far.
  int calls(const std::string& method) {
    const std::string out = bus_.python(
        "print(len(obj('org.fedoraproject.FirewallD1', "
        "'/org/fedoraproject/FirewallD1').GetMethodCalls('" +
        method + "', dbus_interface='org.freedesktop.DBus.Mock')))");
    try {
      return std::stoi(out);
    } catch (const std::exception&) {
      ADD_FAILURE() << "cannot count the calls of " << method << ": " << out;
      return -1;
    }
  }
  void panic(bool on) { set("", "queryPanicMode", "", "b", on ? "ret = True" : "ret = False"); }
  // The active zones: a Python dictionary of zone names.
  void active(const std::string& zones) {
    set(".zone", "getActiveZones", "", "a{sa{sv}}",
        "ret = dbus.Dictionary(" + zones + ", signature='sa{sv}')");
  }
  // Zone settings by name: a Python dictionary of dictionaries made by zone().
  void zones(const std::string& table) {
    set(".zone", "getZoneSettings2", "s", "a{sv}", "ret = " + table + "[args[0]]");
  }
  // The zones, every one firewalld knows, read from `path` at each call: a Python literal
  // {name: {'target': ..., 'ports': [(ports, protocol), ...], 'services': [...]}}, which a
  // stand-in firewall-cmd may change.
  void zones_file(const std::string& path) {
    const std::string read = "t = eval(open('" + path + "').read())\\n";
    set(".zone", "getZoneSettings2", "s", "a{sv}",
        read +
            "z = t[args[0]]\\nret = {'target': z['target'], 'ports': dbus.Array(z['ports'], "
            "signature='(ss)'), 'services': dbus.Array(z['services'], signature='s')}");
    set(".zone", "getZones", "", "as", read + "ret = dbus.Array(list(t), signature='s')");
  }
  void services(const std::string& table) {
    set("", "getServiceSettings2", "s", "a{sv}",
        "t = " + table +
            "\\nif args[0] not in t: raise dbus.exceptions.DBusException('INVALID_SERVICE: ' + "
            "args[0], name='org.fedoraproject.FirewallD1.Exception')\\nret = t[args[0]]");
  }

  // A zone's settings as firewalld gives them.
  static std::string zone(const std::string& target, const std::string& ports,
                          const std::string& services) {
    return "{'target': '" + target + "', 'ports': dbus.Array([" + ports +
           "], signature='(ss)'), 'services': dbus.Array([" + services + "], signature='s')}";
  }

 private:
  PrivateBus& bus_;
};

}  // namespace kr_test
