// The paired devices from BlueZ: its object manager lists every object with its interfaces
// and their properties in one answer; a device is an object with org.bluez.Device1.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "kr_core/msg/text.hpp"
#include "kr_sys/bluetooth_devices.hpp"
#include "linux/system_bus.hpp"

namespace kr_sys {
namespace linux_os {
namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kDevice = "org.bluez.Device1";

struct Found {
  PairedDevice device;
  bool paired = false;
};

// Reads one variant property into `found` when it is one the list uses; skips the rest.
int read_property(sd_bus_message* m, const char* name, Found& found) {
  const char* text = nullptr;
  int flag = 0;
  auto is = [&](const char* n) { return std::strcmp(name, n) == 0; };
  if (is("Address") || is("Alias") || is("Name")) {
    int r = sd_bus_message_read(m, "v", "s", &text);
    if (r < 0) return r;
    std::string value(text ? text : "");
    if (is("Address")) {
      found.device.address = std::move(value);
    } else if (is("Alias") || found.device.name.empty()) {
      // The alias is the name the user gave; without one BlueZ gives the device's own.
      found.device.name = std::move(value);
    }
    return 0;
  }
  if (is("Connected") || is("Paired")) {
    int r = sd_bus_message_read(m, "v", "b", &flag);
    if (r < 0) return r;
    (is("Connected") ? found.device.connected : found.paired) = flag != 0;
    return 0;
  }
  return sd_bus_message_skip(m, "v");
}

// Reads one object's a{sa{sv}}; gives the device when the object is one.
int read_object(sd_bus_message* m, std::optional<Found>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* iface = nullptr;
    if ((r = sd_bus_message_read(m, "s", &iface)) < 0) return r;
    if (!iface || std::strcmp(iface, kDevice) != 0) {
      if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
    } else {
      Found found;
      if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
      while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
        if ((r = read_property(m, name ? name : "", found)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      }
      if (r < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      out = std::move(found);
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

class BluezDevices final : public BluetoothDevices {
 public:
  kr_core::Result<std::vector<PairedDevice>, std::string> paired() override {
    auto bus = open_system_bus();
    if (!bus) return kr_core::Err{bus.error()};
    sd_bus* b = bus->get();
    if (!name_has_owner(b, kBluez)) {
      return kr_core::Err{std::string("BlueZ does not run (no org.bluez on the system bus)")};
    }
    BusError error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(b, kBluez, "/", "org.freedesktop.DBus.ObjectManager",
                               "GetManagedObjects", error.get(), &reply, "");
    if (r < 0) return kr_core::Err{"BlueZ did not list its devices: " + error.text(r)};
    Message owned(reply);
    // Sorted by object path, so the order stays the same from one reading to the next.
    std::map<std::string, PairedDevice> devices;
    r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
    while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
      const char* path = nullptr;
      if ((r = sd_bus_message_read(reply, "o", &path)) < 0) break;
      std::optional<Found> found;
      if ((r = read_object(reply, found)) < 0) break;
      if ((r = sd_bus_message_exit_container(reply)) < 0) break;
      if (!found || !found->paired || devices.size() >= kMaxBluetoothDevices) continue;
      PairedDevice& d = found->device;
      if (d.name.empty()) d.name = d.address;
      d.name = std::string(kr_core::msg::cut_text(d.name, kMaxBluetoothNameBytes));
      devices.emplace(path ? path : "", std::move(d));
    }
    if (r < 0) return kr_core::Err{"BlueZ's device list could not be read: " + errno_text(r)};
    std::vector<PairedDevice> out;
    for (auto& [path, device] : devices) out.push_back(std::move(device));
    return out;
  }
};

}  // namespace
}  // namespace linux_os

std::unique_ptr<BluetoothDevices> bluez_devices() {
  return std::make_unique<linux_os::BluezDevices>();
}

}  // namespace kr_sys
