#pragma once

// The ring around the pointer: the engine's handle, and the thread "korvane-ring" that draws
// the ring on a window of its own every 16 ms until its animation ends. The handle starts the
// thread at the first show, and again at a show after a failed start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kr_core/result.hpp"
#include "kr_sys/x11_ring.hpp"

namespace kr_input {

class PointerRing {
 public:
  using WindowMaker =
      std::function<kr_core::Result<std::unique_ptr<kr_sys::x11::RingWindow>, std::string>()>;
  // Milliseconds from any fixed start; the animation's progress is read from it.
  using Clock = std::function<std::uint64_t()>;
  // How long a show waits for the thread to make its window before it counts as failed.
  static constexpr std::chrono::milliseconds kStartWait{1000};
  static constexpr std::uint64_t kFrameMs = 16;

  explicit PointerRing(WindowMaker make, Clock clock = steady_ms(),
                       std::chrono::milliseconds start_wait = kStartWait);
  ~PointerRing();
  PointerRing(const PointerRing&) = delete;
  PointerRing& operator=(const PointerRing&) = delete;

  // Shows the ring now: for an arrival (0.8 s) or a shake (1.0 s). A running animation starts
  // over with the new kind.
  void show(bool arrival);
  // Nothing needs installing on X11: with `on` the callback is called at once with 1; without,
  // it is dropped uncalled.
  static void set_up(bool on, std::function<void(std::uint8_t)> done);
  // True while the thread runs with its window.
  bool running() const;

  static Clock steady_ms();
  struct Shared;

 private:
  void start();
  void stop_thread();

  WindowMaker make_;
  Clock clock_;
  std::chrono::milliseconds start_wait_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The ring on the X display named (or $DISPLAY without one).
std::unique_ptr<PointerRing> open_pointer_ring(std::optional<std::string> display);

}  // namespace kr_input
