#include "workers/bluetooth.hpp"

#include <fmt/format.h>

#include <string>

#include "engine/ports/headset.hpp"
#include "kr_bt/worker.hpp"

namespace korvaned::workers {

std::optional<kr_bt::BtRequest> to_bt_request(const BluetoothRequest& request) {
  switch (request.ask) {
    case BluetoothAsk::Headset:
      if (request.kind > static_cast<std::uint8_t>(kr_bt::HeadsetOp::LetGo) || !request.address) {
        return std::nullopt;
      }
      return kr_bt::request::Headset{static_cast<kr_bt::HeadsetOp>(request.kind), *request.address};
    case BluetoothAsk::Devices:
      return kr_bt::request::Devices{};
    case BluetoothAsk::Receiver:
      return kr_bt::request::Receiver{request.receiver};
    case BluetoothAsk::Device:
      return kr_bt::request::Device{request.device, request.connect, request.receiver};
  }
  return std::nullopt;
}

engine::worker::BluetoothReport to_report(kr_bt::BtReply reply, const BluetoothRequest& asked) {
  engine::worker::BluetoothReport report;
  report.kind = static_cast<engine::worker::BluetoothReportKind>(reply.body.index());
  report.number = reply.id;
  report.request_kind = asked.kind;
  std::visit(
      [&](auto& body) {
        using T = std::decay_t<decltype(body)>;
        if (!body.result.ok()) {
          report.outcome = kr_core::Err{std::move(body.result).error()};
        } else if constexpr (std::is_same_v<T, kr_bt::reply::Headset>) {
          // A check says where the headset is; a connect or let go only that it was done.
          if (body.op == kr_bt::HeadsetOp::Check) {
            report.outcome = std::string(body.result.value() ? engine::kHeadsetConnectedHere
                                                             : engine::kHeadsetNotConnectedHere);
          }
        } else if constexpr (std::is_same_v<T, kr_bt::reply::Devices>) {
          for (kr_bt::BtDevice& d : body.result.value()) {
            engine::worker::BluetoothDevice device;
            device.name = std::move(d.name);
            device.address = d.address;
            device.connected = d.connected;
            device.streams_here = d.can_play_here;
            report.devices.push_back(std::move(device));
          }
        } else if constexpr (std::is_same_v<T, kr_bt::reply::Receiver>) {
          report.outcome = body.result.value().value_or(std::string{});
        } else {
          report.outcome = std::move(body.result).value();
        }
      },
      reply.body);
  return report;
}

void run_bluetooth(kr_rt::Receiver<BluetoothRequest> requests,
                   std::shared_ptr<kr_bt::BtFactory> factory,
                   kr_rt::Sender<engine::WorkerEvent> events) {
  // The request being served, for the parts of its report that the worker does not carry.
  BluetoothRequest asked;
  auto deliver = [&events](engine::worker::BluetoothReport report) {
    // The engine may be gone already; its answer is then dropped.
    (void)events.try_send(engine::WorkerEvent{std::move(report)});
  };
  auto next = [&]() -> std::optional<kr_bt::worker::Request> {
    while (auto request = requests.recv()) {
      asked = std::move(*request);
      if (auto bt = to_bt_request(asked))
        return kr_bt::worker::Request{asked.number, std::move(*bt)};
      engine::worker::BluetoothReport refused;
      refused.kind = static_cast<engine::worker::BluetoothReportKind>(asked.ask);
      refused.number = asked.number;
      refused.request_kind = asked.kind;
      refused.outcome =
          kr_core::Err{fmt::format("the headset request {} is not known", asked.kind)};
      deliver(std::move(refused));
    }
    return std::nullopt;
  };
  kr_bt::worker::run(next, std::move(factory),
                     [&](kr_bt::BtReply reply) { deliver(to_report(std::move(reply), asked)); });
}

}  // namespace korvaned::workers
