#include "engine/ports/sim/sim_injector.hpp"

#include <algorithm>

namespace korvaned::engine::sim {

using kr_core::Err;
using kr_core::kOk;

kr_core::Result<BeginFlags, std::string> SimInjector::begin(bool pointer_accelerated, bool keyboard,
                                                            bool pointer_on) {
  Call call;
  call.op = Call::Op::Begin;
  call.a = pointer_accelerated;
  call.b = keyboard;
  call.c = pointer_on;
  calls_.push_back(call);
  if (begin_error) return Err{*begin_error};
  return begin_flags;
}

kr_core::Status<std::string> SimInjector::set_locks(bool caps_lock, bool num_lock) {
  Call call;
  call.op = Call::Op::Locks;
  call.a = caps_lock;
  call.b = num_lock;
  calls_.push_back(call);
  if (locks_error) return Err{*locks_error};
  return kOk;
}

std::optional<InjectError> SimInjector::next_failure() {
  if (inject_failures.empty()) return std::nullopt;
  InjectError failure = std::move(inject_failures.front());
  inject_failures.pop_front();
  return failure;
}

kr_core::Status<InjectError> SimInjector::inject(const InputEvent& event) {
  Call call;
  call.op = Call::Op::Inject;
  call.event = event;
  calls_.push_back(call);
  if (auto failure = next_failure()) return Err{std::move(*failure)};
  if (event.kind == InputEvent::Kind::Key) {
    auto it = std::find(down_.begin(), down_.end(), event.usage);
    if (event.down && it == down_.end()) down_.push_back(event.usage);
    if (!event.down && it != down_.end()) down_.erase(it);
  }
  return kOk;
}

kr_core::Status<InjectError> SimInjector::repeat(kr_core::keys::Usage usage) {
  Call call;
  call.op = Call::Op::Repeat;
  call.usage = usage;
  calls_.push_back(call);
  if (auto failure = next_failure()) return Err{std::move(*failure)};
  return kOk;
}

void SimInjector::flush() {
  Call call;
  call.op = Call::Op::Flush;
  calls_.push_back(call);
}

void SimInjector::keep_alive() {
  Call call;
  call.op = Call::Op::KeepAlive;
  calls_.push_back(call);
}

kr_core::Status<std::string> SimInjector::place_pointer(
    std::int32_t x, std::int32_t y, std::span<const kr_core::layout::Rect> /*rects*/) {
  Call call;
  call.op = Call::Op::Place;
  call.x = x;
  call.y = y;
  calls_.push_back(call);
  if (place_error) return Err{*place_error};
  pointer = PointerAt{x, y};
  return kOk;
}

std::vector<InputEvent> SimInjector::injected() const {
  std::vector<InputEvent> events;
  for (const Call& call : calls_) {
    if (call.op == Call::Op::Inject) events.push_back(call.event);
  }
  return events;
}

}  // namespace korvaned::engine::sim
