#include "daemon/x11_ports.hpp"

#include "kr_sys/x11_idle.hpp"

namespace korvaned::daemon {

kr_input::InjectEvent inject_event_of(const engine::InputEvent& e) {
  using Kind = engine::InputEvent::Kind;
  switch (e.kind) {
    case Kind::Key:
      return kr_input::InjectEvent::key(e.down, e.usage.page, e.usage.id);
    case Kind::Move:
      return kr_input::InjectEvent::motion(e.x, e.y);
    case Kind::Scroll:
      return kr_input::InjectEvent::wheel(e.y, e.x);
    case Kind::Gesture:
      return kr_input::InjectEvent::make_gesture(e.value);
    case Kind::PointerMode:
      break;
  }
  return kr_input::InjectEvent::nothing();
}

engine::InjectError inject_error_of(const kr_input::InputError& error) {
  // A locked session is a place where nobody can type; anything else is an ordinary failure.
  const engine::InjectClass kind = error.kind == kr_input::InputError::Kind::Blocked
                                       ? engine::InjectClass::NobodyTypes
                                       : engine::InjectClass::Other;
  return {kind, error.text};
}

kr_core::layout::Display display_of(const kr_input::ListedDisplay& listed) {
  kr_core::layout::Display d = listed.display;
  d.model.vendor = listed.vendor;
  d.model.product = listed.product;
  d.model.name = listed.model_name;
  return d;
}

kr_core::Result<engine::BeginFlags, std::string> X11Injector::begin(bool pointer_accelerated,
                                                                    bool keyboard, bool pointer) {
  auto started = injector_->start(pointer_accelerated ? 1 : 0, keyboard ? 1 : 0, pointer ? 1 : 0);
  if (!started) return kr_core::Err{std::move(started).error().text};
  const kr_input::InjectStart& f = started.value();
  return engine::BeginFlags{f.repeat_needed, f.lock_screen, f.hi_res_scroll};
}

kr_core::Status<std::string> X11Injector::set_locks(bool caps_lock, bool num_lock) {
  auto done = injector_->match_locks(caps_lock, num_lock);
  if (!done) return kr_core::Err{std::move(done).error().text};
  return kr_core::kOk;
}

kr_core::Status<engine::InjectError> X11Injector::inject(const engine::InputEvent& event) {
  auto done = injector_->inject(inject_event_of(event));
  if (!done) return kr_core::Err{inject_error_of(done.error())};
  return kr_core::kOk;
}

kr_core::Status<engine::InjectError> X11Injector::repeat(kr_core::keys::Usage usage) {
  auto done = injector_->repeat_key(usage.page, usage.id);
  if (!done) return kr_core::Err{inject_error_of(done.error())};
  return kr_core::kOk;
}

kr_core::Status<std::string> X11Injector::place_pointer(
    std::int32_t x, std::int32_t y, std::span<const kr_core::layout::Rect> rects) {
  auto done = injector_->place_pointer(x, y, rects);
  if (!done) return kr_core::Err{std::move(done).error().text};
  return kr_core::kOk;
}

std::optional<engine::PointerAt> X11Injector::cursor() {
  auto at = injector_->placed_pointer();
  if (!at) return std::nullopt;
  return engine::PointerAt{at->x, at->y};
}

kr_core::Result<engine::BeginFlags, std::string> UnavailableInjector::begin(bool, bool, bool) {
  return kr_core::Err{why_};
}
kr_core::Status<std::string> UnavailableInjector::set_locks(bool, bool) {
  return kr_core::Err{why_};
}
kr_core::Status<engine::InjectError> UnavailableInjector::inject(const engine::InputEvent&) {
  return kr_core::Err{engine::InjectError{engine::InjectClass::Other, why_}};
}
kr_core::Status<engine::InjectError> UnavailableInjector::repeat(kr_core::keys::Usage) {
  return kr_core::Err{engine::InjectError{engine::InjectClass::Other, why_}};
}
kr_core::Status<std::string> UnavailableInjector::place_pointer(
    std::int32_t, std::int32_t, std::span<const kr_core::layout::Rect>) {
  return kr_core::Err{std::string(kr_input::kNoRouteText)};
}

workers::DisplayReading X11DisplaySource::list() {
  auto listed = displays_->list();
  if (!listed) return kr_core::Err{std::move(listed).error()};
  engine::worker::DisplayList::Displays out;
  out.physical = listed.value().physical;
  for (const auto& d : listed.value().displays) out.displays.push_back(display_of(d));
  return out;
}

X11Ports open_x11_ports(std::shared_ptr<kr_input::SessionLockCell> session_locked) {
  X11Ports ports;
  if (auto injector = kr_input::open_injector(std::nullopt, std::move(session_locked))) {
    ports.injector = std::make_shared<X11Injector>(std::move(injector).value());
    // The ring makes its own connection to the same display at its first show.
    ports.ring = std::make_shared<X11Ring>(kr_input::open_pointer_ring(std::nullopt));
  } else {
    ports.injector = std::make_shared<UnavailableInjector>(injector.error());
    ports.ring = std::make_shared<UnavailableRing>();
  }
  if (auto displays = kr_input::open_displays(std::nullopt)) {
    ports.displays = std::make_shared<X11DisplaySource>(std::move(displays).value());
  } else {
    ports.displays = std::make_shared<UnavailableDisplays>(displays.error());
  }
  if (auto clock = kr_sys::x11::open_idle_clock(std::nullopt)) {
    ports.idle_clock = std::move(clock).value();
  } else {
    ports.idle_clock = std::make_shared<UnavailableIdleClock>(clock.error());
  }
  return ports;
}

}  // namespace korvaned::daemon
