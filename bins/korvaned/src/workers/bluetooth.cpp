#include "workers/bluetooth.hpp"

#include <string>

namespace korvaned::workers {

engine::worker::BluetoothReport device_list(std::uint64_t number,
                                            kr_sys::BluetoothDevices& source) {
  engine::worker::BluetoothReport report;
  report.kind = static_cast<std::uint8_t>(BluetoothAsk::Devices);
  report.number = number;
  auto paired = source.paired();
  if (!paired.ok()) {
    report.outcome = kr_core::Err{paired.error()};
    return report;
  }
  for (kr_sys::PairedDevice& d : paired.value()) {
    engine::worker::BluetoothDevice device;
    device.name = std::move(d.name);
    // An address that is not one is left out rather than shown as something else.
    if (auto address = kr_core::BtAddr::parse(d.address); address.ok()) {
      device.address = address.value();
    }
    device.connected = d.connected;
    report.devices.push_back(std::move(device));
  }
  return report;
}

void run_unbuilt_bluetooth(kr_rt::Receiver<BluetoothRequest> requests,
                           kr_rt::Sender<engine::WorkerEvent> events,
                           std::shared_ptr<kr_sys::BluetoothDevices> devices) {
  while (auto request = requests.recv()) {
    engine::worker::BluetoothReport report;
    if (request->ask == BluetoothAsk::Devices && devices) {
      report = device_list(request->number, *devices);
    } else {
      report.kind = static_cast<std::uint8_t>(request->ask);
      report.number = request->number;
      report.request_kind = request->kind;
      // A refresh finds no receiver to look at: it has nothing to tell.
      if (request->ask == BluetoothAsk::Receiver) {
        report.outcome = std::string{};
      } else {
        report.outcome = kr_core::Err{std::string(kBluetoothNotBuilt)};
      }
    }
    // The engine may be gone already; its answer is then dropped.
    (void)events.try_send(engine::WorkerEvent{std::move(report)});
  }
}

}  // namespace korvaned::workers
