#pragma once

// The thread "korvaned-bluetooth" as this build has it: Bluetooth is not built yet, so every
// request is answered under its own number with why, a refresh with no note, and nothing else
// is done.

#include <cstdint>
#include <string_view>

#include "engine/ports/bluetooth.hpp"
#include "engine/worker_event.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::workers {

using engine::BluetoothAsk;
using engine::BluetoothRequest;

inline constexpr std::string_view kBluetoothNotBuilt =
    "Bluetooth is not built yet in this version of korvane (work package 17)";

// Runs until every sender of `requests` is gone.
void run_unbuilt_bluetooth(kr_rt::Receiver<BluetoothRequest> requests,
                           kr_rt::Sender<engine::WorkerEvent> events);

}  // namespace korvaned::workers
