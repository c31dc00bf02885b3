#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kr_input {

// The input side's one-byte flags, read by the backend's operations without asking the input
// thread. Each byte stands alone: no reader needs two of them to agree.
struct InputFlags {
  // Pointer motion is read from the pointer's own motion (KORVANE_WINDOWS_MOTION=hook).
  std::atomic<std::uint8_t> motion_hook{0};
  // Always 1 here: X11 reports the pointer in the screen's own pixels.
  std::atomic<std::uint8_t> per_monitor_aware{1};
  // Capture stands: set once its grabs are in, cleared when they are out.
  std::atomic<std::uint8_t> hooks_in{0};
  // A key or button kept from this computer is still down.
  std::atomic<std::uint8_t> keys_held{0};
  // Capture was lost and input came home.
  std::atomic<std::uint8_t> lost{0};
  // Pointer motion is now taken from the pointer's own motion.
  std::atomic<std::uint8_t> motion_switched{0};

  static std::shared_ptr<InputFlags> make() { return std::make_shared<InputFlags>(); }

  static bool get(const std::atomic<std::uint8_t>& f) {
    return f.load(std::memory_order_relaxed) != 0;
  }
  static void set(std::atomic<std::uint8_t>& f, bool on) {
    f.store(on ? 1 : 0, std::memory_order_relaxed);
  }
};

}  // namespace kr_input
