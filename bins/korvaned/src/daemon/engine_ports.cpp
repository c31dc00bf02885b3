#include "daemon/engine_ports.hpp"

namespace korvaned::daemon {

namespace {

constexpr std::string_view kNoInjection =
    "typing into this computer for another one is not built yet in this version of korvane";

}  // namespace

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

kr_core::Result<engine::BeginFlags, std::string> UnbuiltInjector::begin(bool, bool, bool) {
  return kr_core::Err{std::string(kNoInjection)};
}

kr_core::Status<std::string> UnbuiltInjector::set_locks(bool, bool) {
  return kr_core::Err{std::string(kNoInjection)};
}

kr_core::Status<engine::InjectError> UnbuiltInjector::inject(const engine::InputEvent&) {
  return kr_core::Err{engine::InjectError{engine::InjectClass::Other, std::string(kNoInjection)}};
}

kr_core::Status<engine::InjectError> UnbuiltInjector::repeat(kr_core::keys::Usage) {
  return kr_core::Err{engine::InjectError{engine::InjectClass::Other, std::string(kNoInjection)}};
}

kr_core::Status<std::string> UnbuiltInjector::place_pointer(
    std::int32_t, std::int32_t, std::span<const kr_core::layout::Rect>) {
  return kr_core::Err{std::string("the pointer cannot be placed outside a route")};
}

}  // namespace korvaned::daemon
