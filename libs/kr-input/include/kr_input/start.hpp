#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kr_core/gate/word.hpp"
#include "kr_input/capture_event.hpp"
#include "kr_input/input_backend.hpp"
#include "kr_input/input_flags.hpp"
#include "kr_input/pointer_share.hpp"
#include "kr_rt/clock.hpp"

namespace kr_input {

// 1 while this computer's session is locked (filled by the lock worker).
using SessionLockCell = std::atomic<std::uint8_t>;

// What the input thread shares with the engine and the capture worker.
struct InputShared {
  std::shared_ptr<kr_core::gate::GateWord> gate;
  std::shared_ptr<CaptureSink> sink;
  std::shared_ptr<PointerShare> pointer;
  std::shared_ptr<InputFlags> flags;
  std::shared_ptr<SessionLockCell> session_locked;
  std::shared_ptr<const kr_rt::SteadyClock> clock;

  // Fresh records around the capture queue's sending end: the gate at home, nothing
  // published, every flag clear, the session unlocked, the clock starting now.
  static InputShared make(kr_rt::Sender<CaptureEvent> events);
};

struct InputStart {
  CaptureKeys keys;
  InputShared shared;
  // The X display; none means $DISPLAY.
  std::optional<std::string> display;
};

struct StartedInput {
  std::shared_ptr<InputBackend> backend;
  std::shared_ptr<ChordRegistrar> chords;
  // Why the input thread did not start, as logged; none when it runs.
  std::optional<std::string> start_error;
  // The X window of the input thread (0 without one).
  std::uint32_t window = 0;
};

// How long start-up waits for the input thread's report.
inline constexpr std::uint64_t kStartWaitMs = 2000;

// Starts the input thread "kr-input" with its own X connection and waits for its report.
// Without an X display the backend answers every operation with the no-display sentence,
// which is logged once.
StartedInput start_input(InputStart start);

}  // namespace kr_input
