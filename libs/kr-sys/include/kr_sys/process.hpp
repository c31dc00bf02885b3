#pragma once

// This process and its place in the system: who runs it, its standard error, its threads'
// names, its timers and how it ends.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "kr_core/result.hpp"
#include "kr_sys/thread_name.hpp"

namespace kr_sys {

class Process {
 public:
  virtual ~Process() = default;
  virtual std::uint32_t user_id() const = 0;            // the real user
  virtual std::uint32_t effective_user_id() const = 0;  // whose rights the process has
  virtual std::uint32_t process_id() const = 0;
  virtual bool stderr_is_terminal() const = 0;
  // Whether standard input is a terminal where a person types, not a pipe or a file.
  virtual bool stdin_is_terminal() const = 0;
  // Writes all of `text` to standard error; what cannot be written is dropped.
  virtual void write_stderr(std::string_view text) = 0;
  // Asks the system not to stretch this process's timers to save power.
  virtual std::error_code keep_timers_exact() = 0;
  virtual kr_core::Status<ThreadNameError> set_thread_name(std::string_view name) = 0;
  virtual std::string thread_name() const = 0;
  // Ends the process at once with `status`: no destructors, no exit handlers.
  [[noreturn]] virtual void exit_now(int status) = 0;
};

// The notices that ask the process to stop: Ctrl+C, a stop asked by another program, the
// terminal closed.
enum class StopSignal { interrupt, terminate, hangup };
// The system's number for `signal`, for the runtime's signal set.
int stop_signal_number(StopSignal signal);

// Hands memory that the process freed back to the system, after a large buffer went (the
// allocator otherwise keeps it for later allocations).
void give_back_free_memory();

// Keeps buffers of up to a few MiB, and freed memory of up to some tens of MiB, in the
// allocator's heap rather than mapping and unmapping each: streams move 256 KiB pieces at a
// high rate, and every unmapping stops the process's threads for a flush of their address
// translations. give_back_free_memory still returns what is free.
void keep_large_buffers();

// The chosen backend's process, for code that needs one call of it.
Process& this_process();
// Ends the process at once through the chosen backend (Process::exit_now).
[[noreturn]] void exit_process(int status);

}  // namespace kr_sys
