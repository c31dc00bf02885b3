#include "kr_bt/bluez.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>
#include <thread>

#include "kr_core/bt_addr_format.hpp"
#include "kr_core/text_case.hpp"
#include "kr_sys/clock.hpp"

namespace kr_bt::bluez {
namespace {

using kr_core::Err;
using kr_core::kOk;
using kr_core::Unit;
using kr_sys::BluetoothRefusal;
using kr_sys::DeviceCall;
using kr_sys::PairedDevice;

constexpr std::int64_t kPollMs = 250;
constexpr std::int64_t kConnectLimitMs = 12'000;
constexpr std::int64_t kLetGoLimitMs = 6'000;

bool has_uuid(const std::vector<std::string>& uuids, std::string_view uuid) {
  return std::any_of(uuids.begin(), uuids.end(), [&](const std::string& u) {
    return kr_core::equal_ignoring_ascii_case(u, uuid);
  });
}

bool carries_sound(const PairedDevice& d) {
  return has_uuid(d.uuids, kAudioSink) || has_uuid(d.uuids, kHandsFree) ||
         has_uuid(d.uuids, kHeadset);
}

// Whether BlueZ's error `name` is the one called `last` ("org.bluez.Error.<last>").
bool refused_as(const BluetoothRefusal& r, std::string_view last) {
  const std::string_view name = r.name;
  return name.size() > last.size() && name.substr(name.size() - last.size()) == last &&
         name[name.size() - last.size() - 1] == '.';
}

BtError refused(const BluetoothRefusal& r) {
  return BtError::failed(fmt::format("BlueZ refused: {}", r.message.empty() ? r.name : r.message));
}

class BluezBackend final : public BtBackend {
 public:
  BluezBackend(std::shared_ptr<kr_sys::BluetoothDevices> bus, Waits waits)
      : bus_(std::move(bus)), waits_(std::move(waits)) {}

  BtResult<bool> is_connected(const BtAddr& address) override {
    auto device = headset(address);
    if (!device.ok()) return Err{std::move(device).error()};
    return device->connected;
  }

  BtResult<Unit> connect(const BtAddr& address) override {
    return move_to(address, true, DeviceCall::Connect, "AlreadyConnected", kConnectLimitMs,
                   "BlueZ asked it to connect, but its sound did not come: is it on, in range, "
                   "and free of the other computers?");
  }

  BtResult<Unit> let_go(const BtAddr& address) override {
    return move_to(address, false, DeviceCall::Disconnect, "NotConnected", kLetGoLimitMs,
                   "BlueZ asked it to let go, but its sound is still connected");
  }

  BtResult<std::vector<BtDevice>> devices() override {
    auto state = bus_->read();
    if (!state.ok()) return Err{BtError::failed(std::move(state).error())};
    std::vector<BtDevice> out;
    for (const PairedDevice& d : state->devices) {
      auto address = BtAddr::parse(d.address);
      // A device without a valid address can be named by nothing: it is not listed.
      if (!address.ok()) continue;
      BtDevice row;
      row.name = d.name;
      row.address = address.value();
      row.connected = d.connected;
      row.can_play_here = plays_here(*state, d);
      if (row.can_play_here) row.play_id = d.path;
      out.push_back(std::move(row));
    }
    return out;
  }

  BtResult<std::optional<std::string>> set_receiver(bool on) override {
    if (!on) return receiver_off();
    auto state = bus_->read();
    if (!state.ok()) {
      return Err{BtError::failed(
          fmt::format("the devices that can play here cannot be listed ({})", state.error()))};
    }
    std::set<std::string> playable;
    std::vector<std::string> names;
    for (const PairedDevice& d : state->devices) {
      if (!plays_here(*state, d)) continue;
      playable.insert(d.path);
      if (!enabled_.count(d.path)) names.push_back(d.name);
    }
    enabled_ = std::move(playable);
    if (names.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{fmt::format(
        "these can play their sound on this computer now, from their own Bluetooth menu or "
        "with `korvane bluetooth connect <name>`: {}",
        fmt::join(names, ", "))};
  }

  BtResult<Unit> play_here(const BtDevice& device) override {
    if (!device.play_id) {
      return Err{
          BtError::failed(fmt::format("BlueZ does not offer {} as a sound source", device.name))};
    }
    enabled_.insert(*device.play_id);
    auto refusal = bus_->call(*device.play_id, DeviceCall::ConnectProfile, kAudioSource);
    if (!refusal || refused_as(*refusal, "AlreadyConnected")) return kOk;
    if (refused_as(*refusal, "NotAuthorized")) {
      return Err{BtError::failed(fmt::format("BlueZ would not let {} play here", device.name))};
    }
    if (refused_as(*refusal, "NoReply") || refused_as(*refusal, "Timeout")) {
      return Err{BtError::failed(
          fmt::format("{} did not answer: is its Bluetooth on, and is it near?", device.name))};
    }
    return Err{BtError::failed(
        fmt::format("{} could not be connected ({})", device.name, refusal->message))};
  }

  BtResult<Unit> stop_playing_here(const BtDevice& device) override {
    if (!device.play_id) return kOk;
    // It stays enabled, so that it can come back from its own menu.
    enabled_.insert(*device.play_id);
    auto refusal = bus_->call(*device.play_id, DeviceCall::DisconnectProfile, kAudioSource);
    if (!refusal || refused_as(*refusal, "NotConnected")) return kOk;
    return Err{refused(*refusal)};
  }

 private:
  // Lets go of every paired device that plays here now, through its audio-source profile, and
  // forgets which devices were enabled. Enabling is only remembered here (never BlueZ's
  // Trusted, which would let the device use every profile for good). The answer names only
  // what was let go, and what could not be.
  BtResult<std::optional<std::string>> receiver_off() {
    const bool had_enabled = !enabled_.empty();
    enabled_.clear();
    auto state = bus_->read();
    if (!state.ok()) {
      return Err{BtError::failed(fmt::format(
          "what plays here cannot be listed, so nothing was let go ({})", state.error()))};
    }
    std::vector<std::string> let_go;
    std::vector<std::string> kept;
    for (const PairedDevice& d : state->devices) {
      if (!d.connected || !plays_here(*state, d)) continue;
      auto refusal = bus_->call(d.path, DeviceCall::DisconnectProfile, kAudioSource);
      if (!refusal) {
        let_go.push_back(d.name);
      } else if (!refused_as(*refusal, "NotConnected")) {
        // Its sound profile was connected and stays so.
        kept.push_back(fmt::format("{} could not be let go ({}), so it still plays here", d.name,
                                   refused(*refusal).to_text()));
      }
      // NotConnected: connected for another profile only; nothing of it played here.
    }
    if (!kept.empty()) {
      std::string text = fmt::format("{}", fmt::join(kept, "; "));
      if (!let_go.empty()) text = fmt::format("{} let go; {}", fmt::join(let_go, ", "), text);
      return Err{BtError::failed(std::move(text))};
    }
    if (!let_go.empty()) {
      return std::optional<std::string>{
          fmt::format("this computer no longer takes paired devices' sound, and let go of {}",
                      fmt::join(let_go, ", "))};
    }
    if (!had_enabled) return std::optional<std::string>{};
    return std::optional<std::string>{"this computer no longer takes paired devices' sound"};
  }

  static bool plays_here(const kr_sys::BluetoothState& state, const PairedDevice& d) {
    return has_uuid(d.uuids, kAudioSource) && has_uuid(state.adapter_uuids, kAudioSink);
  }

  // The paired headset with `address` (the first in BlueZ's order), when it carries sound.
  BtResult<PairedDevice> headset(const BtAddr& address) {
    auto state = bus_->read();
    if (!state.ok()) return Err{BtError::failed(std::move(state).error())};
    for (PairedDevice& d : state->devices) {
      auto a = BtAddr::parse(d.address);
      if (!a.ok() || a.value() != address) continue;
      if (!carries_sound(d)) {
        return Err{BtError::failed(fmt::format(
            "BlueZ shows no sound device for {}: is it a headset, and paired as one?", address))};
      }
      return std::move(d);
    }
    return Err{BtError::not_paired(address)};
  }

  // Connects or lets go, then waits until BlueZ shows the wanted state, at most `limit_ms`.
  BtResult<Unit> move_to(const BtAddr& address, bool want, DeviceCall call,
                         std::string_view already, std::int64_t limit_ms, const char* timed_out) {
    auto device = headset(address);
    if (!device.ok()) return Err{std::move(device).error()};
    if (device->connected == want) return kOk;
    if (auto refusal = bus_->call(device->path, call)) {
      if (refused_as(*refusal, already)) return kOk;
      return Err{refused(*refusal)};
    }
    const std::int64_t deadline = waits_.now_ms() + limit_ms;
    for (;;) {
      auto now = bus_->connected(device->path);
      if (!now.ok()) return Err{BtError::failed(std::move(now).error())};
      if (now.value() == want) return kOk;
      if (waits_.now_ms() >= deadline) return Err{BtError::failed(timed_out)};
      waits_.sleep_ms(kPollMs);
    }
  }

  std::shared_ptr<kr_sys::BluetoothDevices> bus_;
  Waits waits_;
  // The devices enabled to play here, by path.
  std::set<std::string> enabled_;
};

}  // namespace

Waits Waits::real() {
  return {[] { return kr_sys::steady_ms_now(); },
          [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

std::unique_ptr<BtBackend> new_backend(std::shared_ptr<kr_sys::BluetoothDevices> bus, Waits waits) {
  return std::make_unique<BluezBackend>(std::move(bus), std::move(waits));
}

std::unique_ptr<BtBackend> Factory::make() {
  return new_backend(kr_sys::bluez_devices());
}

}  // namespace kr_bt::bluez
