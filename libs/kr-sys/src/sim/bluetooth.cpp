#include "kr_sys/sim/bluetooth.hpp"

namespace kr_sys::sim {

SimBluetooth::SimBluetooth(BluetoothState state) : state_(std::move(state)) {}

void SimBluetooth::set_state(BluetoothState state) {
  std::lock_guard lk(mu_);
  state_ = std::move(state);
}

void SimBluetooth::fail_reading(std::optional<std::string> why) {
  std::lock_guard lk(mu_);
  failure_ = std::move(why);
}

void SimBluetooth::answer(const std::string& path, DeviceCall call, SimBluetoothAnswer answer) {
  std::lock_guard lk(mu_);
  answers_[{path, call}] = std::move(answer);
}

std::vector<SimBluetoothCall> SimBluetooth::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

PairedDevice* SimBluetooth::find(const std::string& path) {
  for (auto& d : state_.devices) {
    if (d.path == path) return &d;
  }
  return nullptr;
}

kr_core::Result<BluetoothState, std::string> SimBluetooth::read() {
  std::lock_guard lk(mu_);
  if (failure_) return kr_core::Err{*failure_};
  return state_;
}

std::optional<BluetoothRefusal> SimBluetooth::call(const std::string& path, DeviceCall call,
                                                   std::string_view uuid) {
  std::lock_guard lk(mu_);
  calls_.push_back({path, call, std::string(uuid)});
  PairedDevice* device = find(path);
  if (!device) return BluetoothRefusal{"org.freedesktop.DBus.Error.UnknownObject", path};
  SimBluetoothAnswer answer;
  if (auto it = answers_.find({path, call}); it != answers_.end()) {
    answer = it->second;
  } else if (call == DeviceCall::Connect || call == DeviceCall::Disconnect) {
    answer.connected = call == DeviceCall::Connect;
  }
  if (answer.refusal) return answer.refusal;
  if (answer.connected) {
    if (answer.after_readings == 0) {
      device->connected = *answer.connected;
      coming_.erase(path);
    } else {
      coming_[path] = {*answer.connected, answer.after_readings};
    }
  }
  return std::nullopt;
}

kr_core::Result<bool, std::string> SimBluetooth::connected(const std::string& path) {
  std::lock_guard lk(mu_);
  if (failure_) return kr_core::Err{*failure_};
  PairedDevice* device = find(path);
  if (!device) return kr_core::Err{"no device at " + path};
  if (auto it = coming_.find(path); it != coming_.end()) {
    if (it->second.second-- <= 0) {
      device->connected = it->second.first;
      coming_.erase(it);
    }
  }
  return device->connected;
}

}  // namespace kr_sys::sim
