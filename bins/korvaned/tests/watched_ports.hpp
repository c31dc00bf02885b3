#pragma once

#include <condition_variable>
#include <mutex>

#include "engine/ports/capture.hpp"
#include "engine/ports/injector.hpp"
#include "engine/ports/sim/sim_capture.hpp"
#include "engine/ports/sim/sim_injector.hpp"
#include "kr_test/loopback_computer.hpp"

namespace korvaned::engine::testing {

// A sim injector the test thread can wait on while the engine's thread injects.
class WatchedInjector final : public Injector {
 public:
  // Runs `f` under the lock and wakes the waiters after it.
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(mu_);
    struct Notify {
      std::condition_variable& cv;
      ~Notify() { cv.notify_all(); }
    } notify{changed_};
    return f();
  }

  kr_core::Result<BeginFlags, std::string> begin(bool accelerated, bool keyboard,
                                                 bool pointer_on) override {
    return locked([&] { return inner_.begin(accelerated, keyboard, pointer_on); });
  }
  kr_core::Status<std::string> set_locks(bool caps, bool num) override {
    return locked([&] { return inner_.set_locks(caps, num); });
  }
  kr_core::Status<InjectError> inject(const InputEvent& e) override {
    return locked([&] { return inner_.inject(e); });
  }
  kr_core::Status<InjectError> repeat(kr_core::keys::Usage usage) override {
    return locked([&] { return inner_.repeat(usage); });
  }
  void flush() override {
    locked([&] { inner_.flush(); });
  }
  void keep_alive() override {
    locked([&] { inner_.keep_alive(); });
  }
  kr_core::Status<std::string> place_pointer(
      std::int32_t x, std::int32_t y, std::span<const kr_core::layout::Rect> rects) override {
    return locked([&] { return inner_.place_pointer(x, y, rects); });
  }
  std::optional<PointerAt> cursor() override {
    return locked([&] { return inner_.cursor(); });
  }

  // Where the pointer stands now, as the display server would say.
  void put(PointerAt at) {
    locked([&] { inner_.pointer = at; });
  }
  // What beginning to type answers from now on: the error `why`.
  void refuse_begin(std::string why) {
    locked([&] { inner_.begin_error = std::move(why); });
  }
  // The recorder; read it only under `locked`.
  const sim::SimInjector& sim() const { return inner_; }
  // Waits until `done` holds for what was injected; false when it did not within the limit.
  template <class P>
  bool wait_until(P done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kLimit, [&] { return done(inner_); });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  sim::SimInjector inner_;
};

// A sim capture thread the test thread can wait on while the engine's thread asks it things.
class WatchedCapture final : public CaptureChannel {
 public:
  explicit WatchedCapture(kr_rt::Sender<WorkerEvent> events) : inner_(std::move(events)) {}

  bool send(CaptureRequest request) override {
    bool sent = false;
    {
      std::lock_guard lock(mu_);
      sent = inner_.send(std::move(request));
    }
    changed_.notify_all();
    return sent;
  }
  // Waits until `done` holds for what was asked; false when it did not within the limit.
  template <class P>
  bool wait_until(P done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kLimit, [&] { return done(inner_); });
  }
  template <class T>
  std::vector<T> requests_of() {
    std::lock_guard lock(mu_);
    return inner_.requests_of<T>();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  sim::SimCapture inner_;
};

}  // namespace korvaned::engine::testing
