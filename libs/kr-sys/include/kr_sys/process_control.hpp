#pragma once

// Other processes of this user: starting a program that outlives its starter, and holding,
// waiting for and ending a process by a handle that cannot come to name another one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kr_core/result.hpp"

namespace kr_sys {

// Starts `program` with no arguments as a background program of its own: in a session of its
// own, `working_folder` as its current folder, standard input, output and error on the null
// device, none of the caller's other descriptors. The caller does not wait for it; an error
// means it did not start (the program could not be run).
std::error_code start_detached(const std::filesystem::path& program,
                               const std::filesystem::path& working_folder);

// A process held by a handle (a pidfd): its number cannot be handed to another process while
// the handle is open.
class HeldProcess {
 public:
  HeldProcess() = default;
  HeldProcess(HeldProcess&& other) noexcept : fd_(other.fd_), pid_(other.pid_) { other.fd_ = -1; }
  HeldProcess& operator=(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess();

  // Holds the process `pid`; the system's error when it cannot (gone, not allowed).
  static kr_core::Result<HeldProcess, std::error_code> hold(int pid);

  int pid() const { return pid_; }
  // True once the process has ended, waiting at most `limit`.
  bool wait_end(std::chrono::milliseconds limit) const;
  // Ends the process at once (SIGKILL).
  std::error_code kill() const;
  // The path of the program the process runs, without the " (deleted)" the system adds when
  // the file was replaced or removed since it started.
  kr_core::Result<std::filesystem::path, std::error_code> image() const;

 private:
  int fd_ = -1;
  int pid_ = 0;
};

// The first executable file called `name` in the folders of PATH; none when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name);

// A program started with `argv` (its first element the program's path) that keeps the caller's
// standard input, output and error, so that it may talk to the caller's terminal.
class Child {
 public:
  static kr_core::Result<Child, std::error_code> start(const std::vector<std::string>& argv);

  // Its exit status once it ended within `limit` (128 + the signal's number when a signal ended
  // it); none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Ends it at once (SIGKILL) and collects it.
  void kill();

 private:
  HeldProcess held_;
  std::optional<int> status_;
};

}  // namespace kr_sys
