#pragma once

// The engine's capture port as this build of korvaned fills it: through the input side's
// backend.

#include <memory>

#include "engine/ports/capture.hpp"
#include "engine/ports/injector.hpp"
#include "engine/worker_event.hpp"
#include "kr_input/input_backend.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::daemon {

// Answers the engine's readiness checks and its stop through the input backend, and publishes
// the backend's capture state in the shared cells. Requests that need the capture worker thread
// are refused, so the engine sees them as sent to a thread that is not there; so are readiness
// checks when the input thread did not start (start-up already said why).
class BackendCapture final : public engine::CaptureChannel {
 public:
  BackendCapture(std::shared_ptr<kr_input::InputBackend> backend,
                 kr_rt::Sender<engine::WorkerEvent> events,
                 std::shared_ptr<engine::CaptureCells> cells, bool started)
      : backend_(std::move(backend)),
        events_(std::move(events)),
        cells_(std::move(cells)),
        started_(started) {}

  bool send(engine::CaptureRequest request) override;

 private:
  std::shared_ptr<kr_input::InputBackend> backend_;
  kr_rt::Sender<engine::WorkerEvent> events_;
  std::shared_ptr<engine::CaptureCells> cells_;
  bool started_ = false;
};

}  // namespace korvaned::daemon
