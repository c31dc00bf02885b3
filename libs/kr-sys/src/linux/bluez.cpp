// BlueZ on the system bus: its object manager lists every object with its interfaces and their
// properties in one answer; a device is an object with org.bluez.Device1, an adapter one with
// org.bluez.Adapter1.

#include <algorithm>
#include <cerrno>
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
constexpr const char* kAdapter = "org.bluez.Adapter1";

struct Found {
  PairedDevice device;
  bool paired = false;
  bool is_device = false;
  bool is_adapter = false;
  std::vector<std::string> adapter_uuids;
};

// Reads a variant holding an array of strings.
int read_variant_strings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'v', "as");
  if (r < 0) return r;
  if ((r = read_string_array(m, out)) < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Reads one variant property of a device into `found` when it is one the list uses; skips the
// rest.
int read_device_property(sd_bus_message* m, const char* name, Found& found) {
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
  if (is("UUIDs")) return read_variant_strings(m, found.device.uuids);
  return sd_bus_message_skip(m, "v");
}

int read_adapter_property(sd_bus_message* m, const char* name, Found& found) {
  if (std::strcmp(name, "UUIDs") == 0) return read_variant_strings(m, found.adapter_uuids);
  return sd_bus_message_skip(m, "v");
}

// Reads one object's a{sa{sv}}: what it holds of a device or an adapter.
int read_object(sd_bus_message* m, Found& found) {
  int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* iface = nullptr;
    if ((r = sd_bus_message_read(m, "s", &iface)) < 0) return r;
    const bool device = iface && std::strcmp(iface, kDevice) == 0;
    const bool adapter = iface && std::strcmp(iface, kAdapter) == 0;
    if (!device && !adapter) {
      if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
    } else {
      (device ? found.is_device : found.is_adapter) = true;
      if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
      while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
        r = device ? read_device_property(m, name ? name : "", found)
                   : read_adapter_property(m, name ? name : "", found);
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      }
      if (r < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Whether an sd-bus result says the connection itself is gone.
bool connection_lost(int r) {
  return r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || r == -ESHUTDOWN;
}

// One connection to the system bus, opened at the first reading and kept for every later one;
// a connection that was lost is opened again at the next reading.
class BluezDevices final : public BluetoothDevices {
 public:
  kr_core::Result<BluetoothState, std::string> read() override {
    auto bus = bluez_bus();
    if (!bus) return kr_core::Err{bus.error()};
    BusError error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.value(), kBluez, "/", "org.freedesktop.DBus.ObjectManager",
                               "GetManagedObjects", error.get(), &reply, "");
    if (r < 0) {
      forget_if_lost(r);
      return kr_core::Err{"BlueZ did not list its devices: " + error.text(r)};
    }
    Message owned(reply);
    // Sorted by object path, so the order stays the same from one reading to the next.
    std::map<std::string, PairedDevice> devices;
    BluetoothState state;
    r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
    while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
      const char* path = nullptr;
      if ((r = sd_bus_message_read(reply, "o", &path)) < 0) break;
      Found found;
      if ((r = read_object(reply, found)) < 0) break;
      if ((r = sd_bus_message_exit_container(reply)) < 0) break;
      for (auto& uuid : found.adapter_uuids) {
        if (std::find(state.adapter_uuids.begin(), state.adapter_uuids.end(), uuid) ==
            state.adapter_uuids.end()) {
          state.adapter_uuids.push_back(std::move(uuid));
        }
      }
      if (!found.is_device || !found.paired || devices.size() >= kMaxBluetoothDevices) continue;
      PairedDevice& d = found.device;
      if (d.name.empty()) d.name = d.address;
      d.name = std::string(kr_core::msg::cut_text(d.name, kMaxBluetoothNameBytes));
      d.path = path ? path : "";
      devices.emplace(d.path, std::move(d));
    }
    if (r < 0) return kr_core::Err{"BlueZ's device list could not be read: " + errno_text(r)};
    for (auto& [path, device] : devices) state.devices.push_back(std::move(device));
    return state;
  }

  std::optional<BluetoothRefusal> call(const std::string& path, DeviceCall call,
                                       std::string_view uuid) override {
    auto bus = bluez_bus();
    if (!bus) return BluetoothRefusal{{}, bus.error()};
    BusError error;
    int r = 0;
    const std::string profile(uuid);
    switch (call) {
      case DeviceCall::Connect:
      case DeviceCall::Disconnect:
        r = sd_bus_call_method(bus.value(), kBluez, path.c_str(), kDevice,
                               call == DeviceCall::Connect ? "Connect" : "Disconnect", error.get(),
                               nullptr, "");
        break;
      case DeviceCall::ConnectProfile:
      case DeviceCall::DisconnectProfile:
        r = sd_bus_call_method(
            bus.value(), kBluez, path.c_str(), kDevice,
            call == DeviceCall::ConnectProfile ? "ConnectProfile" : "DisconnectProfile",
            error.get(), nullptr, "s", profile.c_str());
        break;
    }
    if (r < 0) {
      forget_if_lost(r);
      return BluetoothRefusal{error.name(), error.text(r)};
    }
    return std::nullopt;
  }

  kr_core::Result<bool, std::string> connected(const std::string& path) override {
    auto bus = bluez_bus();
    if (!bus) return kr_core::Err{bus.error()};
    BusError error;
    int flag = 0;
    const int r = sd_bus_get_property_trivial(bus.value(), kBluez, path.c_str(), kDevice,
                                              "Connected", error.get(), 'b', &flag);
    if (r < 0) {
      forget_if_lost(r);
      return kr_core::Err{"BlueZ did not say whether it is connected: " + error.text(r)};
    }
    return flag != 0;
  }

 private:
  // The kept connection when BlueZ has its name on it, else why BlueZ cannot be asked. A
  // connection that was lost since the last reading is replaced first.
  kr_core::Result<sd_bus*, std::string> bluez_bus() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (bus_ && sd_bus_is_open(bus_.get()) <= 0) bus_.reset();
      const bool fresh = !bus_;
      if (fresh) {
        auto bus = open_system_bus();
        if (!bus) return kr_core::Err{bus.error()};
        bus_ = std::move(bus).value();
      }
      if (name_has_owner(bus_.get(), kBluez)) return bus_.get();
      // No answer on a connection that has since closed: one fresh try tells.
      if (fresh || sd_bus_is_open(bus_.get()) > 0) break;
    }
    return kr_core::Err{std::string("BlueZ does not run (no org.bluez on the system bus)")};
  }

  void forget_if_lost(int r) {
    if (connection_lost(r)) bus_.reset();
  }

  Bus bus_;
};

}  // namespace
}  // namespace linux_os

std::unique_ptr<BluetoothDevices> bluez_devices() {
  return std::make_unique<linux_os::BluezDevices>();
}

}  // namespace kr_sys
