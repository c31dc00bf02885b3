#pragma once

// A session lock for tests: scripted answers, counted calls.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "kr_sys/session_lock.hpp"

namespace kr_sys::sim {

class SimSessionLock final : public SessionLock {
 public:
  // The error the next locks give; none: they succeed.
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
  }
  // The state that reads answer with.
  void set_state(SessionLockState state) {
    std::lock_guard lock(mu_);
    state_ = state;
  }
  // A successful lock shows as locked once `reads` more reads have answered the old state.
  void locks_after_reads(int reads) {
    std::lock_guard lock(mu_);
    reads_until_locked_ = reads;
  }
  int locks() const { return locks_.load(); }

  kr_core::Status<std::string> lock_workstation() override {
    ++locks_;
    std::lock_guard lock(mu_);
    if (error_) return kr_core::Err{*error_};
    pending_ = reads_until_locked_;
    return kr_core::Unit{};
  }
  SessionLockState session_locked() override {
    std::lock_guard lock(mu_);
    if (pending_) {
      if (*pending_ <= 0) {
        state_ = SessionLockState::Locked;
        pending_.reset();
      } else {
        --*pending_;
      }
    }
    return state_;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> error_;
  SessionLockState state_ = SessionLockState::Unlocked;
  std::optional<int> reads_until_locked_;
  std::optional<int> pending_;
  std::atomic<int> locks_{0};
};

}  // namespace kr_sys::sim
