#include "render/bluetooth.hpp"

#include <algorithm>
#include <cstddef>
#include <iostream>

#include "ask.hpp"
#include "render/clean.hpp"

namespace korvane::render {
namespace {

std::string device_tags(const kr_api::BtDeviceView& device) {
  std::string tags;
  const auto add = [&](bool set, std::string_view tag) {
    if (!set) return;
    append_item(tags, tag);
  };
  add(device.connected, "connected");
  add(device.headset, "the headset");
  add(device.streams_here, "can play here");
  return tags;
}

}  // namespace

std::string bluetooth_text(const kr_api::BluetoothView& view) {
  std::string out;
  if (!view.headset) {
    out +=
        "Headset: none follows the keyboard. To have one follow, pair it with every computer, "
        "then set headset = \"AA:BB:CC:DD:EE:FF\" (its address, below) under [bluetooth] in "
        "korvaned.toml on each, and restart korvaned\n";
  } else {
    out += "Headset: " + clean(*view.headset) + " follows the keyboard; " +
           (view.headset_now ? clean(*view.headset_now) : std::string()) + "\n";
  }
  out += view.receiver
             ? "Receiver: on: paired phones and Quests can play their sound here\n"
             : "Receiver: off (receiver = true under [bluetooth] lets paired phones play their "
               "sound here)\n";
  if (view.receiver_note) out += "  " + clean(*view.receiver_note) + "\n";
  if (view.problem) return out + "Paired devices: cannot be listed: " + clean(*view.problem) + "\n";
  if (view.devices.empty()) {
    return out + "Paired devices: none. Pair one in this computer's Bluetooth settings first\n";
  }
  out += "Paired devices:\n";
  std::size_t widest = 0;
  for (const auto& d : view.devices) widest = std::max(widest, char_count(clean(d.name)));
  bool any_plays_here = false;
  for (const auto& d : view.devices) {
    const std::string name = clean(d.name);
    out += "  " + name + std::string(widest - char_count(name), ' ') + "  " +
           (d.address ? clean(*d.address) : std::string("no address")) + "  " + device_tags(d) +
           "\n";
    any_plays_here = any_plays_here || d.streams_here;
  }
  if (any_plays_here) {
    out +=
        "`korvane bluetooth connect <name>` plays a device's sound here; `korvane bluetooth "
        "disconnect <name>` stops it.\n";
  }
  return out;
}

Outcome bluetooth(BluetoothAction action, std::string_view device) {
  if (action != BluetoothAction::List) {
    const std::string_view name = trim(device);
    if (name.empty()) {
      return Exit{Exit::Kind::Refused,
                  "name a paired device, by the name or address `korvane bluetooth` lists"};
    }
    if (action == BluetoothAction::Connect) {
      return ask_done(kr_api::Request::BluetoothConnect{std::string(name)}, "to connect a device");
    }
    return ask_done(kr_api::Request::BluetoothDisconnect{std::string(name)}, "to let a device go");
  }
  auto view =
      ask_for<kr_api::BluetoothView>(kr_api::Request::Bluetooth{}, "for its Bluetooth devices");
  if (auto* failure = std::get_if<Failure>(&view)) return std::move(*failure);
  std::cout << bluetooth_text(std::get<kr_api::BluetoothView>(view)) << std::flush;
  return std::nullopt;
}

}  // namespace korvane::render
