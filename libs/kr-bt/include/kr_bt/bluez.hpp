#pragma once

// The backend over BlueZ: a headset's sound is there when BlueZ shows it connected; a device
// plays here through its audio-source profile, which this computer's adapter takes as a sink.

#include <cstdint>
#include <functional>
#include <memory>

#include "kr_bt/bt.hpp"
#include "kr_sys/bluetooth_devices.hpp"

namespace kr_bt::bluez {

// The profiles that carry sound (lower-case, as BlueZ writes them).
inline constexpr const char* kAudioSink = "0000110b-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kAudioSource = "0000110a-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kHandsFree = "0000111e-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kHeadset = "00001108-0000-1000-8000-00805f9b34fb";

// How the backend waits for a sound to come or go: the monotonic clock in milliseconds, and a
// pause of that many milliseconds.
struct Waits {
  std::function<std::int64_t()> now_ms;
  std::function<void(std::int64_t)> sleep_ms;
  static Waits real();
};

std::unique_ptr<BtBackend> new_backend(std::shared_ptr<kr_sys::BluetoothDevices> bus,
                                       Waits waits = Waits::real());

// Makes a BlueZ backend over the system bus.
class Factory final : public BtFactory {
 public:
  std::unique_ptr<BtBackend> make() override;
};

}  // namespace kr_bt::bluez
