#pragma once

// What a thread that serves its own event loop waits on: a wake-up that other threads post,
// a periodic tick, and the readiness of a few descriptors at once.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "kr_core/result.hpp"

namespace kr_sys {

// A descriptor other threads can make readable, to wake a thread waiting in wait_readable.
class WakeFd {
 public:
  // Throws when the system refuses the descriptor; `make` answers that as a value instead.
  WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  ~WakeFd();
  // The system's reason when it refused one.
  static kr_core::Result<std::unique_ptr<WakeFd>, std::string> make();
  int fd() const { return fd_; }
  void wake();   // from any thread
  void drain();  // by the waiting thread, once woken

 private:
  int fd_ = -1;
};

// A timer whose descriptor turns readable every period once started, until stopped.
class TickTimer {
 public:
  static kr_core::Result<std::unique_ptr<TickTimer>, std::string> make();
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;
  ~TickTimer();

  // Empty on success, else the system's reason.
  std::string start(std::uint64_t period_ms);
  void stop();
  // Takes the ticks that came since the last call.
  void drain();
  int fd() const { return fd_; }

 private:
  explicit TickTimer(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Waits until one of `fds` is readable or `timeout_ms` passed (-1: no limit); `ready[i]` tells
// which. Interrupted waits count as a wake-up with nothing ready.
std::error_code wait_readable(std::span<const int> fds, int timeout_ms, std::span<bool> ready);

}  // namespace kr_sys
