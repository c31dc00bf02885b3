#pragma once

// The thread "korvaned-bluetooth" as this build has it: Bluetooth is not built yet, so every
// request is answered under its own number with why, and nothing else is done.

#include <cstdint>
#include <string_view>

#include "engine/worker_event.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::workers {

// What a Bluetooth request asks for; its value is the kind of the report that answers it.
enum class BluetoothAsk : std::uint8_t { Headset = 0, Devices = 1, Receiver = 2, Device = 3 };

// A request to the Bluetooth thread, with its number, which the answer carries back.
struct BluetoothRequest {
  std::uint64_t number = 0;
  BluetoothAsk ask = BluetoothAsk::Headset;
};

inline constexpr std::string_view kBluetoothNotBuilt =
    "Bluetooth is not built yet in this version of korvane (work package 17)";

// Runs until every sender of `requests` is gone.
void run_unbuilt_bluetooth(kr_rt::Receiver<BluetoothRequest> requests,
                           kr_rt::Sender<engine::WorkerEvent> events);

}  // namespace korvaned::workers
