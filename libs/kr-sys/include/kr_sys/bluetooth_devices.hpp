#pragma once

// The Bluetooth devices paired with this computer, as the system's Bluetooth service lists
// them.

#include <cstddef>
#include <memory>
#include <string>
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
  bool operator==(const PairedDevice&) const = default;
};

class BluetoothDevices {
 public:
  virtual ~BluetoothDevices() = default;
  // The paired devices in the order of their object paths, or why they cannot be read.
  virtual kr_core::Result<std::vector<PairedDevice>, std::string> paired() = 0;
};

// BlueZ on the system bus, asked afresh on every reading.
std::unique_ptr<BluetoothDevices> bluez_devices();

}  // namespace kr_sys
