#pragma once

// dbusmock's logind on a private bus, with session "c1", and what tests ask of it.

#include <chrono>
#include <string>
#include <thread>

#include "kr_test/private_bus.hpp"

namespace korvaned_test {

inline constexpr const char* kLogindManager =
    "obj('org.freedesktop.login1', '/org/freedesktop/login1')";
inline constexpr const char* kLogindSession =
    "obj('org.freedesktop.login1', '/org/freedesktop/login1/session/c1')";

inline const std::string kSleepHeld =
    "sleep|korvaned|keyboard and mouse come home before this computer sleeps|delay\n";
inline const std::string kShutdownHeld =
    "shutdown|korvaned|korvaned stops in order before this computer shuts down|delay\n";

// Starts the mock and adds the session; false when either failed.
inline bool start_logind(kr_test::PrivateBus& bus) {
  if (!bus.start_mock("org.freedesktop.login1", {"--template", "logind"})) return false;
  return bus.python(std::string(kLogindManager) +
                    ".AddSession('c1', 'seat0', dbus.UInt32(1000), 'tester', True, "
                    "dbus_interface='org.freedesktop.DBus.Mock')") == "";
}

// The inhibitors logind holds, one "what|who|why|mode" line each, in order.
inline std::string inhibitors(const kr_test::PrivateBus& bus) {
  return bus.python("for i in sorted(" + std::string(kLogindManager) +
                    ".ListInhibitors(dbus_interface='org.freedesktop.login1.Manager')):\n"
                    "    print(i[0] + '|' + i[1] + '|' + i[2] + '|' + i[3])");
}

// Waits until the inhibitors are `expected`; false after `limit`.
inline bool inhibitors_become(const kr_test::PrivateBus& bus, const std::string& expected,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (inhibitors(bus) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Emits the manager's `signal` with one boolean; the mock's output (empty when it went well).
inline std::string emit_logind(const kr_test::PrivateBus& bus, const std::string& signal,
                               bool value) {
  return bus.python(std::string(kLogindManager) +
                    ".EmitSignal('org.freedesktop.login1.Manager', '" + signal + "', 'b', [" +
                    (value ? "True" : "False") + "], dbus_interface='org.freedesktop.DBus.Mock')");
}

}  // namespace korvaned_test
