#pragma once

// The thread "korvaned-bluetooth" as this build has it: it lists the paired devices; the rest
// of Bluetooth is not built yet, so every other request is answered under its own number with
// why, a refresh with no note, and nothing else is done.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/ports/bluetooth.hpp"
#include "engine/worker_event.hpp"
#include "kr_rt/queue.hpp"
#include "kr_sys/bluetooth_devices.hpp"

namespace korvaned::workers {

using engine::BluetoothAsk;
using engine::BluetoothRequest;

inline constexpr std::string_view kBluetoothNotBuilt =
    "Bluetooth is not built yet in this version of korvane (work package 17)";

// The device list's report for request `number`: the devices `source` lists, or why not.
engine::worker::BluetoothReport device_list(std::uint64_t number, kr_sys::BluetoothDevices& source);

// Runs until every sender of `requests` is gone; `devices` lists the paired devices.
void run_unbuilt_bluetooth(kr_rt::Receiver<BluetoothRequest> requests,
                           kr_rt::Sender<engine::WorkerEvent> events,
                           std::shared_ptr<kr_sys::BluetoothDevices> devices);

}  // namespace korvaned::workers
