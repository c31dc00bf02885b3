#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ports/bluetooth.hpp"
#include "engine/worker_event.hpp"

namespace korvaned::engine::sim {

// A Bluetooth thread the test drives: it holds the engine's numbered requests until the test
// takes them, and sends the reports of each kind the test asks for to the engine's queue.
class SimBluetooth {
 public:
  explicit SimBluetooth(kr_rt::Sender<WorkerEvent> events)
      : events_(std::move(events)),
        queue_(kr_rt::make_unbounded_queue<BluetoothRequest>()),
        channel_(std::make_shared<BluetoothChannel>(queue_.first)) {}

  // The channel the engine is given.
  std::shared_ptr<BluetoothChannel> channel() const { return channel_; }

  // The requests the engine sent since the last call, in order.
  std::vector<BluetoothRequest> take() {
    std::vector<BluetoothRequest> out;
    for (;;) {
      auto r = queue_.second.try_recv();
      if (!r.ok()) return out;
      out.push_back(std::move(r).value());
    }
  }

  // Answered: a headset request answered with `outcome`, under `number` (the request's own unless
  // the test means another).
  void answer(const BluetoothRequest& request, kr_core::Result<std::string, std::string> outcome,
              std::optional<std::uint64_t> number = std::nullopt) {
    worker::BluetoothReport r;
    r.kind = worker::BluetoothReportKind::Answered;
    r.number = number.value_or(request.number);
    r.request_kind = request.kind;
    r.outcome = std::move(outcome);
    send(std::move(r));
  }
  // Devices: the device list for request `number`, or why it could not be read.
  void devices(std::uint64_t number,
               kr_core::Result<std::vector<worker::BluetoothDevice>, std::string> outcome) {
    worker::BluetoothReport r;
    r.kind = worker::BluetoothReportKind::Devices;
    r.number = number;
    if (outcome.ok()) {
      r.devices = std::move(outcome).value();
    } else {
      r.outcome = kr_core::Err{outcome.error()};
    }
    send(std::move(r));
  }
  // Receiver: the receiver note (empty: none), or the receiver setting's failure, for request
  // `number` (0: one no request waits for).
  void receiver(kr_core::Result<std::string, std::string> outcome, std::uint64_t number = 0) {
    worker::BluetoothReport r;
    r.kind = worker::BluetoothReportKind::Receiver;
    r.number = number;
    r.outcome = std::move(outcome);
    send(std::move(r));
  }
  // Action: what came of request `number`'s action.
  void action(std::uint64_t number, kr_core::Result<std::string, std::string> outcome) {
    worker::BluetoothReport r;
    r.kind = worker::BluetoothReportKind::Action;
    r.number = number;
    r.outcome = std::move(outcome);
    send(std::move(r));
  }

 private:
  void send(worker::BluetoothReport report) {
    (void)events_.try_send(WorkerEvent{std::move(report)});
  }

  kr_rt::Sender<WorkerEvent> events_;
  std::pair<kr_rt::Sender<BluetoothRequest>, kr_rt::Receiver<BluetoothRequest>> queue_;
  std::shared_ptr<BluetoothChannel> channel_;
};

}  // namespace korvaned::engine::sim
