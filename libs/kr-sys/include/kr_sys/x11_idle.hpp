#pragma once

// The idle clock of an X display: the screen saver extension's time since the last input.

#include <memory>
#include <optional>
#include <string>

#include "kr_core/result.hpp"
#include "kr_sys/idle_clock.hpp"

namespace kr_sys::x11 {

inline constexpr const char* kNoIdleTime = "X11 did not say when it was last used";

// Connects to the display named, or $DISPLAY without one; the error is a sentence for people.
kr_core::Result<std::unique_ptr<IdleClock>, std::string> open_idle_clock(
    std::optional<std::string> display);

}  // namespace kr_sys::x11
