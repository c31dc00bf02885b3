#include "workers/panel.hpp"

#include <chrono>

namespace korvaned::workers {
namespace {

constexpr const char* kNotBuilt =
    "switching the monitor's input is not built yet in this version of korvane";

class UnbuiltPanel final : public Panel {
 public:
  void check() override {}
  kr_core::Result<std::optional<std::uint8_t>, std::string> read() override {
    return kr_core::Err{std::string(kNotBuilt)};
  }
  PanelWrite write_input(std::uint8_t) override {
    return PanelWrite{PanelWriteOutcome::NotSent, std::string(kNotBuilt)};
  }
  std::optional<engine::worker::MonitorKeyMoved> take_key_move() override { return std::nullopt; }
};

void report_key_move(Panel& panel, kr_rt::Sender<engine::WorkerEvent>& events) {
  if (auto moved = panel.take_key_move()) {
    (void)events.try_send(engine::WorkerEvent{std::move(*moved)});
  }
}

}  // namespace

std::unique_ptr<Panel> UnbuiltPanelFactory::open() {
  return std::make_unique<UnbuiltPanel>();
}

void run_panel(kr_rt::Receiver<engine::PanelRequest> requests, PanelFactory& factory,
               kr_rt::Sender<engine::WorkerEvent> events,
               std::weak_ptr<engine::PanelChannel> channel) {
  auto panel = factory.open();
  panel->check();
  report_key_move(*panel, events);
  while (auto request = requests.recv()) {
    if (std::holds_alternative<engine::panel::Read>(*request)) {
      auto shown = panel->read();
      report_key_move(*panel, events);
      (void)events.try_send(engine::WorkerEvent{engine::worker::MonitorRead{std::move(shown)}});
      continue;
    }
    const auto write = std::get<engine::panel::Write>(*request);
    const auto began = std::chrono::steady_clock::now();
    PanelWrite done = panel->write_input(write.code);
    report_key_move(*panel, events);
    if (auto counted = channel.lock()) counted->pending.fetch_sub(1, std::memory_order_acq_rel);
    // The steady clock never goes backwards, so the time taken is never negative.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    engine::worker::MonitorWritten written;
    written.error = std::move(done.text);
    written.origin = write.origin;
    written.number = write.number;
    written.took_ms = static_cast<std::uint64_t>(took.count());
    written.outcome = static_cast<engine::WriteOutcome>(done.outcome);
    written.input = write.code;
    (void)events.try_send(engine::WorkerEvent{std::move(written)});
  }
}

}  // namespace korvaned::workers
