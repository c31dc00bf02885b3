#pragma once

// The X11 input side as the engine's injector and the workers' display source.

#include <memory>
#include <optional>
#include <string>

#include "engine/ports/injector.hpp"
#include "engine/ports/ring.hpp"
#include "kr_input/display_list.hpp"
#include "kr_input/injector.hpp"
#include "kr_input/pointer_ring.hpp"
#include "kr_sys/idle_clock.hpp"
#include "workers/display_watch.hpp"

namespace korvaned::daemon {

// The engine's event as the injector takes it, and the injector's error as the engine tells it.
kr_input::InjectEvent inject_event_of(const engine::InputEvent& event);
engine::InjectError inject_error_of(const kr_input::InputError& error);
// The engine's display record, its model filled from the display's identity.
kr_core::layout::Display display_of(const kr_input::ListedDisplay& listed);

class X11Injector final : public engine::Injector {
 public:
  explicit X11Injector(std::unique_ptr<kr_input::Injector> injector)
      : injector_(std::move(injector)) {}

  kr_core::Result<engine::BeginFlags, std::string> begin(bool pointer_accelerated, bool keyboard,
                                                         bool pointer) override;
  kr_core::Status<std::string> set_locks(bool caps_lock, bool num_lock) override;
  kr_core::Status<engine::InjectError> inject(const engine::InputEvent& event) override;
  kr_core::Status<engine::InjectError> repeat(kr_core::keys::Usage usage) override;
  void flush() override { injector_->release_all(); }
  // The X server needs no keep-alive while another computer types here.
  void keep_alive() override {}
  kr_core::Status<std::string> place_pointer(std::int32_t x, std::int32_t y,
                                             std::span<const kr_core::layout::Rect> rects) override;
  std::optional<engine::PointerAt> cursor() override;

 private:
  std::unique_ptr<kr_input::Injector> injector_;
};

// Refuses every route with why this computer cannot be typed into (no X display).
class UnavailableInjector final : public engine::Injector {
 public:
  explicit UnavailableInjector(std::string why) : why_(std::move(why)) {}
  kr_core::Result<engine::BeginFlags, std::string> begin(bool, bool, bool) override;
  kr_core::Status<std::string> set_locks(bool, bool) override;
  kr_core::Status<engine::InjectError> inject(const engine::InputEvent&) override;
  kr_core::Status<engine::InjectError> repeat(kr_core::keys::Usage) override;
  void flush() override {}
  void keep_alive() override {}
  kr_core::Status<std::string> place_pointer(std::int32_t, std::int32_t,
                                             std::span<const kr_core::layout::Rect>) override;
  std::optional<engine::PointerAt> cursor() override { return std::nullopt; }

 private:
  std::string why_;
};

class X11DisplaySource final : public workers::DisplaySource {
 public:
  explicit X11DisplaySource(std::unique_ptr<kr_input::X11Displays> displays)
      : displays_(std::move(displays)) {}
  workers::DisplayReading list() override;

 private:
  std::unique_ptr<kr_input::X11Displays> displays_;
};

// A display source or idle clock that cannot reach the X display says why at every reading.
class UnavailableDisplays final : public workers::DisplaySource {
 public:
  explicit UnavailableDisplays(std::string why) : why_(std::move(why)) {}
  workers::DisplayReading list() override { return kr_core::Err{why_}; }

 private:
  std::string why_;
};
class UnavailableIdleClock final : public kr_sys::IdleClock {
 public:
  explicit UnavailableIdleClock(std::string why) : why_(std::move(why)) {}
  kr_core::Result<std::chrono::nanoseconds, std::string> idle_time() override {
    return kr_core::Err{why_};
  }

 private:
  std::string why_;
};

// The ring around the pointer on the X display. Nothing needs installing there, so setting it
// up reports success at once.
class X11Ring final : public engine::RingInput {
 public:
  explicit X11Ring(std::unique_ptr<kr_input::PointerRing> ring) : ring_(std::move(ring)) {}
  void show(bool arrival) override { ring_->show(arrival); }
  void set_up(bool, std::function<void(std::uint8_t)> done) override {
    kr_input::PointerRing::set_up(true, std::move(done));
  }

 private:
  std::unique_ptr<kr_input::PointerRing> ring_;
};

// Without an X display no ring can show: shows do nothing and the set-up reports that it did
// not happen.
class UnavailableRing final : public engine::RingInput {
 public:
  void show(bool) override {}
  void set_up(bool, std::function<void(std::uint8_t)> done) override {
    if (done) done(0);
  }
};

// The injector, display source, idle clock and ring of the X display in $DISPLAY, or stand-ins that
// say why it cannot be reached.
struct X11Ports {
  std::shared_ptr<engine::Injector> injector;
  std::shared_ptr<workers::DisplaySource> displays;
  std::shared_ptr<kr_sys::IdleClock> idle_clock;
  std::shared_ptr<engine::RingInput> ring;
};
X11Ports open_x11_ports(std::shared_ptr<kr_input::SessionLockCell> session_locked);

}  // namespace korvaned::daemon
