#pragma once

// Types another computer's keyboard and mouse into this one through XTest, keeps every key and
// button it holds so it can let them all go, places the pointer where the other pointer
// crossed and matches Caps Lock and Num Lock. The engine calls it from its task; the thread
// "kr-inject-hold" sends the delayed release of a tapped Alt or Super key.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kr_core/layout/screens.hpp"
#include "kr_core/result.hpp"
#include "kr_input/display_clamp.hpp"
#include "kr_input/inject_event.hpp"
#include "kr_input/input_error.hpp"
#include "kr_input/start.hpp"

namespace kr_sys::x11 {
class InjectConnection;
}

namespace kr_input {

struct KeyRepeat {
  std::chrono::milliseconds delay{500};
  std::chrono::microseconds period{33'333};
  bool operator==(const KeyRepeat&) const = default;
};

// What `start` answers of this computer: the sender repeats held keys, this is not a lock
// screen, and wheel amounts finer than a notch are welcome (their rest is kept).
struct InjectStart {
  bool repeat_needed = true;
  bool lock_screen = false;
  bool hi_res_scroll = true;
};

// A peer's wheel turn is bounded per axis and event: 16 steps of 7,680.
inline constexpr std::int32_t kWheelLimit = 16 * 7'680;
// How long the release of a tapped Alt or Super key waits.
inline constexpr std::chrono::milliseconds kHoldDelay{100};

class Injector {
 public:
  Injector(std::unique_ptr<kr_sys::x11::InjectConnection> x,
           std::shared_ptr<SessionLockCell> session_locked);
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Opens a route's injection; `mode` bit 0 places motion absolutely within the displays.
  kr_core::Result<InjectStart, InputError> start(std::uint8_t mode, std::uint8_t flag1,
                                                 std::uint8_t flag2);
  kr_core::Status<InputError> match_locks(bool caps_lock, bool num_lock);
  kr_core::Status<InputError> inject(const InjectEvent& event);
  // Sends a held key's press again; a key not held succeeds without sending.
  kr_core::Status<InputError> repeat_key(std::uint16_t page, std::uint16_t usage);
  // Lets every held key and button go (keys, then buttons, then modifiers); ends the route.
  void release_all();
  KeyRepeat repeat_settings();
  kr_core::Status<InputError> place_pointer(std::int32_t x, std::int32_t y,
                                            std::span<const kr_core::layout::Rect> displays);
  // Where the pointer was placed, until the route ends.
  std::optional<Pixel> placed_pointer();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// An injector on a connection of its own to the display (or $DISPLAY without one).
kr_core::Result<std::unique_ptr<Injector>, std::string> open_injector(
    std::optional<std::string> display, std::shared_ptr<SessionLockCell> session_locked);

}  // namespace kr_input
