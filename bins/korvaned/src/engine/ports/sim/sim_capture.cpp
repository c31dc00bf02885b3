#include "engine/ports/sim/sim_capture.hpp"

namespace korvaned::engine::sim {

bool SimCapture::send(CaptureRequest request) {
  if (closed) return false;
  if (auto* stop = std::get_if<capture::Stop>(&request)) {
    (void)stop->ack.send(kr_core::kOk);
    requests_.push_back(std::move(request));
    return true;
  }
  if (!silent) {
    if (std::holds_alternative<capture::Take>(request)) {
      (void)events_.try_send(worker::CaptureStarted{take_outcome});
    } else if (const auto* r = std::get_if<capture::Readiness>(&request)) {
      (void)events_.try_send(worker::CaptureAnswer{r->purpose, held_outcome, false});
    }
  }
  requests_.push_back(std::move(request));
  return true;
}

}  // namespace korvaned::engine::sim
