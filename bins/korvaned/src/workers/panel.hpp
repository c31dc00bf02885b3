#pragma once

// The thread "korvaned-panel", the monitor writer: owns the shared monitor's DDC/CI handle,
// carries out the engine's reads and input writes one at a time, and reports each outcome.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/ports/panel.hpp"
#include "engine/worker_event.hpp"
#include "kr_core/result.hpp"
#include "kr_rt/queue.hpp"
#include "workers/queue_channel.hpp"

namespace korvaned::workers {

enum class PanelWriteOutcome : std::uint8_t { Sent = 1, NotSent = 2, BusFailed = 3 };

struct PanelWrite {
  PanelWriteOutcome outcome = PanelWriteOutcome::Sent;
  std::optional<std::string> text;  // present exactly when not sent
};

// The shared monitor as DDC/CI reaches it; used on the panel thread only.
class Panel {
 public:
  virtual ~Panel() = default;
  // Opens the configured monitor when no connection is open (logging by itself when it cannot).
  virtual void check() = 0;
  // The input the monitor shows; none when no monitor is set up here.
  virtual kr_core::Result<std::optional<std::uint8_t>, std::string> read() = 0;
  virtual PanelWrite write_input(std::uint8_t value) = 0;
  // The identity-key move the last opening made, cleared by taking it.
  virtual std::optional<engine::worker::MonitorKeyMoved> take_key_move() = 0;
};

// Makes the Panel on the panel thread itself.
class PanelFactory {
 public:
  virtual ~PanelFactory() = default;
  virtual std::unique_ptr<Panel> open() = 0;
};

// Until DDC/CI control is built: no read answers and no write is sent, each saying why.
class UnbuiltPanelFactory final : public PanelFactory {
 public:
  std::unique_ptr<Panel> open() override;
};

// The engine's end of the thread's request queue.
using PanelWorkerChannel = QueueChannel<engine::PanelChannel, engine::PanelRequest>;

// Runs until every sender of `requests` is gone; `channel` (not kept alive by the thread, which
// would keep its own queue open) holds the writes-in-flight count.
void run_panel(kr_rt::Receiver<engine::PanelRequest> requests, PanelFactory& factory,
               kr_rt::Sender<engine::WorkerEvent> events,
               std::weak_ptr<engine::PanelChannel> channel);

}  // namespace korvaned::workers
