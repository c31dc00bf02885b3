#pragma once

// A scripted Bluetooth service: paired devices and adapter profiles the test sets, calls that
// are recorded and answered as scripted, and a Connected flag that a call can change, at once
// or only after it was read a number of times (a headset that takes a while to come).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kr_sys/bluetooth_devices.hpp"

namespace kr_sys::sim {

struct SimBluetoothCall {
  std::string path;
  DeviceCall call = DeviceCall::Connect;
  std::string uuid;
  bool operator==(const SimBluetoothCall&) const = default;
};

// What a call does. Unscripted, Connect connects and Disconnect lets go at once, and the
// profile calls change nothing.
struct SimBluetoothAnswer {
  std::optional<BluetoothRefusal> refusal;
  std::optional<bool> connected;  // what Connected becomes, when the call changes it
  int after_readings = 0;         // readings of Connected that still show the old value
};

class SimBluetooth final : public BluetoothDevices {
 public:
  explicit SimBluetooth(BluetoothState state = {});

  void set_state(BluetoothState state);
  // Every reading fails with `why` (none: reads work again).
  void fail_reading(std::optional<std::string> why);
  void answer(const std::string& path, DeviceCall call, SimBluetoothAnswer answer);
  std::vector<SimBluetoothCall> calls() const;

  kr_core::Result<BluetoothState, std::string> read() override;
  std::optional<BluetoothRefusal> call(const std::string& path, DeviceCall call,
                                       std::string_view uuid = {}) override;
  kr_core::Result<bool, std::string> connected(const std::string& path) override;

 private:
  PairedDevice* find(const std::string& path);

  mutable std::mutex mu_;
  BluetoothState state_;
  std::optional<std::string> failure_;
  std::map<std::tuple<std::string, DeviceCall>, SimBluetoothAnswer> answers_;
  std::vector<SimBluetoothCall> calls_;
  // A change of Connected still to come: the value and the readings before it shows.
  std::map<std::string, std::pair<bool, int>> coming_;
};

}  // namespace kr_sys::sim
