#pragma once

// A process described by the test: its users and id, whether standard error is a terminal;
// what it writes to standard error is kept, and ending it throws Exited instead.

#include <map>
#include <mutex>
#include <thread>

#include "kr_sys/process.hpp"

namespace kr_sys::sim {

// Thrown by exit_now, so a test sees the status the process would have ended with.
struct Exited {
  int status;
};

class SimProcess final : public Process {
 public:
  std::uint32_t user_id() const override { return user_id_; }
  std::uint32_t effective_user_id() const override { return effective_user_id_; }
  std::uint32_t process_id() const override { return process_id_; }
  bool stderr_is_terminal() const override { return terminal_; }
  bool stdin_is_terminal() const override { return stdin_terminal_; }
  void write_stderr(std::string_view text) override;
  std::error_code keep_timers_exact() override;
  kr_core::Status<ThreadNameError> set_thread_name(std::string_view name) override;
  std::string thread_name() const override;
  [[noreturn]] void exit_now(int status) override;

  void set_users(std::uint32_t user, std::uint32_t effective) {
    user_id_ = user;
    effective_user_id_ = effective;
  }
  void set_terminal(bool terminal) { terminal_ = terminal; }
  void set_stdin_terminal(bool terminal) { stdin_terminal_ = terminal; }
  std::string written_to_stderr() const;
  bool timers_kept_exact() const;

 private:
  std::uint32_t user_id_ = 1000;
  std::uint32_t effective_user_id_ = 1000;
  std::uint32_t process_id_ = 4242;
  bool terminal_ = false;
  bool stdin_terminal_ = false;
  mutable std::mutex mutex_;
  std::string stderr_;
  bool timers_exact_ = false;
  std::map<std::thread::id, std::string> thread_names_;
};

}  // namespace kr_sys::sim
