#pragma once

// The Bluetooth devices paired with this computer, as the system's Bluetooth service lists
// them, and the few things it is asked to do with one: connect or let go of it, or of one of
// its profiles.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_sys {

// A list holds at most this many devices; more are left out.
inline constexpr std::size_t kMaxBluetoothDevices = 256;
// A device name is kept to at most this many bytes.
inline constexpr std::size_t kMaxBluetoothNameBytes = 248;

struct PairedDevice {
  std::string name;     // the name the user gave it, else its own
  std::string address;  // "AA:BB:CC:DD:EE:FF" as the service writes it
  bool connected = false;
  std::string path;                // the service's name for the device (its object path)
  std::vector<std::string> uuids;  // the profiles it offers, as the service writes them
  bool operator==(const PairedDevice&) const = default;
};

// What the service knows at one reading: the paired devices in the order of their paths, and
// the profiles this computer's adapters offer.
struct BluetoothState {
  std::vector<PairedDevice> devices;
  std::vector<std::string> adapter_uuids;
};

// What can be asked of one device; the profile calls name the profile by its UUID.
enum class DeviceCall { Connect, Disconnect, ConnectProfile, DisconnectProfile };

// The service's refusal of a call: its error name ("org.bluez.Error.NotAuthorized") and
// message, or the bus's own when the call never got an answer.
struct BluetoothRefusal {
  std::string name;
  std::string message;
  bool operator==(const BluetoothRefusal&) const = default;
};

class BluetoothDevices {
 public:
  virtual ~BluetoothDevices() = default;
  // Everything the service has, or why it cannot be read.
  virtual kr_core::Result<BluetoothState, std::string> read() = 0;
  // Asks the service to do `call` with the device at `path`; none when it did.
  virtual std::optional<BluetoothRefusal> call(const std::string& path, DeviceCall call,
                                               std::string_view uuid = {}) = 0;
  // Whether the device at `path` is connected now, or why that cannot be read.
  virtual kr_core::Result<bool, std::string> connected(const std::string& path) = 0;

  // The paired devices in the order of their object paths, or why they cannot be read.
  kr_core::Result<std::vector<PairedDevice>, std::string> paired() {
    auto state = read();
    if (!state.ok()) return kr_core::Err{std::move(state).error()};
    return std::move(state.value().devices);
  }
};

// BlueZ on the system bus, over one connection kept from the first reading on (opened again
// when it was lost). Every reading asks BlueZ afresh.
std::unique_ptr<BluetoothDevices> bluez_devices();

}  // namespace kr_sys
