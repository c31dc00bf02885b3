#pragma once

#include <cstdint>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_input/capture_error.hpp"
#include "kr_input/chord_spec.hpp"
#include "kr_input/input_command.hpp"

namespace kr_input {

// The handle through which korvaned drives keyboard and mouse capture; the capture worker is
// its only caller. Operations that can fail answer with a CaptureError.
class InputBackend {
 public:
  virtual ~InputBackend() = default;

  // Begins capture; blocks for at most about one second.
  virtual kr_core::Result<LockState, CaptureError> begin(bool hook_motion, bool keyboard,
                                                         bool mouse) = 0;
  virtual void end(bool keep) = 0;
  // Whether some key or button is held; never blocks.
  virtual kr_core::Result<bool, CaptureError> ready(bool first, bool second) = 0;
  // Renewing the capture lease needs nothing of the input thread here.
  virtual void renew() {}
  virtual bool hook_state() = 0;
  virtual bool per_monitor_aware() = 0;
  virtual void set_keys(CaptureKeys keys) = 0;
  // 1 no capture, 2 capture stands, 3 capture was lost or cannot work.
  virtual std::uint8_t capture_status() = 0;
  virtual kr_core::Status<CaptureError> command(command::SetEdges edges) = 0;
  virtual void put_cursor(std::int32_t x, std::int32_t y) = 0;
  virtual void watch_shake(bool on) = 0;
};

// The engine's handle for chords.
class ChordRegistrar {
 public:
  virtual ~ChordRegistrar() = default;
  // Registers the chords in place of any earlier ones; waits at most 1 s for the answer.
  virtual kr_core::Status<ChordError> register_chords(std::vector<ChordSpec> chords) = 0;
  virtual void clear() = 0;
};

}  // namespace kr_input
