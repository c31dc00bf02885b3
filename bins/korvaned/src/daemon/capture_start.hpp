#pragma once

#include <optional>
#include <string>

#include "kr_core/bindings.hpp"
#include "kr_input/capture_event.hpp"
#include "kr_input/start.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::daemon {

// Where pointer motion comes from, as KORVANE_WINDOWS_MOTION says, and the WARN line for a
// value that means nothing.
struct MotionChoice {
  bool hook = false;
  std::optional<std::string> warning;
};
MotionChoice motion_choice(const std::optional<std::string>& value);

// The capture side korvaned starts with: the capture queue's receiving end for the engine, the
// records shared with the input thread, and the input handles.
struct CaptureSide {
  kr_rt::Receiver<kr_input::CaptureEvent> events;
  kr_input::InputShared shared;
  kr_input::StartedInput input;
};

// Makes the capture queue, PointerShare, InputFlags and the session-lock cell, then starts the
// input thread and waits for it (at most 2 s). A thread that cannot start is logged by the
// input side; korvaned runs on without capture.
CaptureSide start_capture(const kr_core::chord::Bindings& chords,
                          const std::optional<std::string>& motion);

}  // namespace korvaned::daemon
