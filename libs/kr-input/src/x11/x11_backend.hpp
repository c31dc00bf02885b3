#pragma once

#include <memory>
#include <string>

#include "kr_input/input_backend.hpp"
#include "kr_input/start.hpp"
#include "x11/thread_link.hpp"

namespace kr_input::x11 {

// The backend over the X11 input thread. Every operation posts a command or reads the shared
// flags; `begin` and `ready` also ask the X server which keys are held.
class X11Input final : public InputBackend {
 public:
  // `link` is none when the thread did not start; `start_error` then says why (empty when it
  // started).
  X11Input(std::shared_ptr<ThreadLink> link, std::string start_error, InputShared shared)
      : link_(std::move(link)), start_error_(std::move(start_error)), shared_(std::move(shared)) {}

  kr_core::Result<LockState, CaptureError> begin(bool hook_motion, bool keyboard,
                                                 bool mouse) override;
  void end(bool keep) override;
  kr_core::Result<bool, CaptureError> ready(bool first, bool second) override;
  bool hook_state() override;
  bool per_monitor_aware() override;
  void set_keys(CaptureKeys keys) override;
  std::uint8_t capture_status() override;
  kr_core::Status<CaptureError> command(command::SetEdges edges) override;
  void put_cursor(std::int32_t x, std::int32_t y) override;
  void watch_shake(bool on) override;

 private:
  bool started() const { return link_ && start_error_.empty(); }
  CaptureError not_started() const;
  bool locked() const;
  void post(InputCommand c) {
    if (link_) link_->post(std::move(c));
  }

  std::shared_ptr<ThreadLink> link_;
  std::string start_error_;
  InputShared shared_;
};

class X11Chords final : public ChordRegistrar {
 public:
  X11Chords(std::shared_ptr<ThreadLink> link, std::string start_error)
      : link_(std::move(link)), start_error_(std::move(start_error)) {}

  kr_core::Status<ChordError> register_chords(std::vector<ChordSpec> chords) override;
  void clear() override;

 private:
  std::shared_ptr<ThreadLink> link_;
  std::string start_error_;
};

}  // namespace kr_input::x11
