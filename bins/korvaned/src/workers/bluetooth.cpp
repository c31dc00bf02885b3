#include "workers/bluetooth.hpp"

#include <string>

namespace korvaned::workers {

void run_unbuilt_bluetooth(kr_rt::Receiver<BluetoothRequest> requests,
                           kr_rt::Sender<engine::WorkerEvent> events) {
  while (auto request = requests.recv()) {
    engine::worker::BluetoothReport report;
    report.kind = static_cast<std::uint8_t>(request->ask);
    report.number = request->number;
    report.request_kind = request->kind;
    // A refresh finds no receiver to look at: it has nothing to tell.
    if (request->ask == BluetoothAsk::Receiver) {
      report.outcome = std::string{};
    } else {
      report.outcome = kr_core::Err{std::string(kBluetoothNotBuilt)};
    }
    // The engine may be gone already; its answer is then dropped.
    (void)events.try_send(engine::WorkerEvent{std::move(report)});
  }
}

}  // namespace korvaned::workers
