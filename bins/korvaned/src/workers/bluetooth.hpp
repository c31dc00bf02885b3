#pragma once

// The thread "korvaned-bluetooth": the engine's numbered requests go to the Bluetooth worker,
// and its answers come back as the engine's Bluetooth reports under the same numbers.

#include <memory>
#include <optional>

#include "engine/ports/bluetooth.hpp"
#include "engine/worker_event.hpp"
#include "kr_bt/bt.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::workers {

using engine::BluetoothAsk;
using engine::BluetoothRequest;

// The worker's request for an engine request; none for a headset request of no known kind.
std::optional<kr_bt::BtRequest> to_bt_request(const BluetoothRequest& request);
// The engine's report for the worker's answer; `asked` is the request it answers.
engine::worker::BluetoothReport to_report(kr_bt::BtReply reply, const BluetoothRequest& asked);

// Runs until every sender of `requests` is gone; the backend is made by `factory` on this
// thread.
void run_bluetooth(kr_rt::Receiver<BluetoothRequest> requests,
                   std::shared_ptr<kr_bt::BtFactory> factory,
                   kr_rt::Sender<engine::WorkerEvent> events);

}  // namespace korvaned::workers
