#include "daemon/engine_ports.hpp"

namespace korvaned::daemon {

bool BackendCapture::send(engine::CaptureRequest request) {
  if (auto* stop = std::get_if<engine::capture::Stop>(&request)) {
    (void)stop->ack.send(kr_core::kOk);
    return true;
  }
  const auto* check = std::get_if<engine::capture::Readiness>(&request);
  if (!check || !started_) return false;
  auto held = backend_->ready(check->keyboard, check->mouse);
  cells_->health.store(backend_->capture_status(), std::memory_order_relaxed);
  engine::worker::CaptureAnswer answer;
  answer.purpose = check->purpose;
  if (held.ok()) {
    answer.outcome = held.value();
  } else {
    answer.outcome = kr_core::Err{held.error().message()};
  }
  return events_.try_send(std::move(answer)).ok();
}

}  // namespace korvaned::daemon
