#pragma once

#include "kr_input/input_backend.hpp"
#include "kr_sys/x11_input.hpp"

namespace kr_input::sim {

// Without an X display: input stays on this computer, and every operation says why.
class NoDisplayInput final : public InputBackend {
 public:
  kr_core::Result<LockState, CaptureError> begin(bool, bool, bool) override {
    return kr_core::Err{CaptureError::failed(kr_sys::x11::kNoDisplay)};
  }
  void end(bool) override {}
  kr_core::Result<bool, CaptureError> ready(bool, bool) override {
    return kr_core::Err{CaptureError::failed(kr_sys::x11::kNoDisplay)};
  }
  bool hook_state() override { return false; }
  bool per_monitor_aware() override { return true; }
  void set_keys(CaptureKeys) override {}
  std::uint8_t capture_status() override { return 3; }
  kr_core::Status<CaptureError> command(command::SetEdges edges) override {
    if (edges.watch.kind == EdgeWatchRecord::Kind::Stop) return kr_core::kOk;
    return kr_core::Err{CaptureError::failed(kr_sys::x11::kNoDisplay)};
  }
  void put_cursor(std::int32_t, std::int32_t) override {}
  void watch_shake(bool) override {}
};

class NoDisplayChords final : public ChordRegistrar {
 public:
  kr_core::Status<ChordError> register_chords(std::vector<ChordSpec>) override {
    return kr_core::Err{ChordError::text(kr_sys::x11::kNoDisplay)};
  }
  void clear() override {}
};

}  // namespace kr_input::sim
