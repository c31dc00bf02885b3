#pragma once

// An input backend for the capture worker's tests: records each call in order and answers as
// told. The X11 backend itself is tested against a real X server in kr-input.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kr_input/input_backend.hpp"

namespace korvaned::workers::testing {

class RecordingInput final : public kr_input::InputBackend {
 public:
  std::optional<kr_input::CaptureError> begin_error;
  std::optional<kr_input::CaptureError> ready_error;
  std::optional<kr_input::CaptureError> command_error;
  kr_input::LockState locks{true, false};
  bool held = true;
  std::uint8_t status = 1;
  bool hook = false;

  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  kr_core::Result<kr_input::LockState, kr_input::CaptureError> begin(bool hook_motion,
                                                                     bool keyboard,
                                                                     bool mouse) override {
    note("begin " + flags(hook_motion, keyboard, mouse));
    if (begin_error) return kr_core::Err{*begin_error};
    status = 2;
    return locks;
  }
  void end(bool keep) override {
    note(keep ? "end keep" : "end");
    status = 1;
  }
  kr_core::Result<bool, kr_input::CaptureError> ready(bool first, bool second) override {
    note("ready " + flags(first, second));
    if (ready_error) return kr_core::Err{*ready_error};
    return held;
  }
  void renew() override { note("renew"); }
  bool hook_state() override { return hook; }
  bool per_monitor_aware() override { return true; }
  void set_keys(kr_input::CaptureKeys) override { note("set_keys"); }
  std::uint8_t capture_status() override { return status; }
  kr_core::Status<kr_input::CaptureError> command(kr_input::command::SetEdges edges) override {
    note("edges " + std::to_string(static_cast<int>(edges.watch.kind)));
    if (command_error) return kr_core::Err{*command_error};
    return kr_core::Unit{};
  }
  void put_cursor(std::int32_t x, std::int32_t y) override {
    note("put " + std::to_string(x) + "," + std::to_string(y));
  }
  void watch_shake(bool on) override { note(on ? "shake on" : "shake off"); }

 private:
  static std::string flags(bool a, bool b) { return std::string(a ? "1" : "0") + (b ? "1" : "0"); }
  static std::string flags(bool a, bool b, bool c) { return flags(a, b) + (c ? "1" : "0"); }
  void note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace korvaned::workers::testing
