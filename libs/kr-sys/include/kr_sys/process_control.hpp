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
  // The handle itself, readable once the process has ended (for poll).
  int handle() const { return fd_; }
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

// The folders where the system keeps its own programs, in the order they are searched.
inline const std::vector<std::filesystem::path> kSystemProgramFolders = {"/usr/sbin", "/usr/bin",
                                                                         "/sbin", "/bin"};

// Why a program of the system's own cannot be used.
struct SystemProgramError {
  enum class Kind { missing, not_roots_alone };
  Kind kind;
  std::string why;  // for not_roots_alone: which file or folder, and who else may change it
};

// The program `name` as the system installed it, for running with an administrator's rights:
// the first executable file of that name in `folders` (never PATH, which the user's own
// programs may change), by its path with every link resolved. That file and every folder above
// it must belong to root and be writable by nobody else (a folder with the sticky bit excepted,
// where others cannot replace root's entries); otherwise not_roots_alone says which is not.
kr_core::Result<std::filesystem::path, SystemProgramError> find_system_program(
    std::string_view name,
    const std::vector<std::filesystem::path>& folders = kSystemProgramFolders);

// A program started with `argv` (its first element the program's path) that keeps the caller's
// standard input and output, so that it may talk to the caller's terminal. Its standard error is
// the caller's too, or, with `watch_stderr`, a pipe that `wait` copies on to the caller's
// standard error as it comes, keeping the last of it for `stderr_text`.
class Child {
 public:
  static kr_core::Result<Child, std::error_code> start(const std::vector<std::string>& argv,
                                                       bool watch_stderr = false);
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Its exit status once it ended within `limit` (128 + the signal's number when a signal ended
  // it); none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Ends it at once (SIGKILL) and collects it.
  void kill();
  // What it wrote to its standard error so far, at most the last kStderrKept bytes; empty
  // unless watched.
  const std::string& stderr_text() const { return stderr_text_; }
  static constexpr std::size_t kStderrKept = 65536;

 private:
  // Copies what the pipe holds now; closes it at its end.
  void drain_stderr();

  HeldProcess held_;
  std::optional<int> status_;
  int stderr_fd_ = -1;
  std::string stderr_text_;
};

}  // namespace kr_sys
