#include "kr_sys/process_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace kr_sys {
namespace {

std::error_code os_error() {
  return {errno, std::system_category()};
}

// Tells the starter why the program could not run, then ends this helper process.
[[noreturn]] void report_and_exit(int pipe_fd, int error) {
  while (::write(pipe_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The started program's own start: no signal blocked or ignored, stdio on the null device, no
// descriptor of the starter left open across exec.
[[noreturn]] void become_program(const char* program, const char* folder, int pipe_fd) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  if (::chdir(folder) != 0) report_and_exit(pipe_fd, errno);
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) report_and_exit(pipe_fd, errno);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(null, fd) < 0) report_and_exit(pipe_fd, errno);
  }
  if (null > 2) ::close(null);
  // The report pipe is close-on-exec already; every other inherited descriptor becomes so.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  char* argv[] = {const_cast<char*>(program), nullptr};
  ::execve(program, argv, environ);
  report_and_exit(pipe_fd, errno);
}

}  // namespace

std::error_code start_detached(const std::filesystem::path& program,
                               const std::filesystem::path& working_folder) {
  const std::string program_text = program.string();
  const std::string folder_text = working_folder.string();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return os_error();
  const pid_t first = ::fork();
  if (first < 0) {
    const auto error = os_error();
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (first == 0) {
    // A session of its own, then a second fork: the program is no session leader, so it can
    // never take a terminal, and its parent (this helper) is gone at once.
    ::close(report[0]);
    if (::setsid() < 0) report_and_exit(report[1], errno);
    const pid_t second = ::fork();
    if (second < 0) report_and_exit(report[1], errno);
    if (second == 0) become_program(program_text.c_str(), folder_text.c_str(), report[1]);
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a word when exec succeeded; otherwise it carries the errno.
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return {error, std::system_category()};
  return {};
}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    pid_ = other.pid_;
    other.fd_ = -1;
  }
  return *this;
}

HeldProcess::~HeldProcess() {
  if (fd_ >= 0) ::close(fd_);
}

kr_core::Result<HeldProcess, std::error_code> HeldProcess::hold(int pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return kr_core::Err{os_error()};
  HeldProcess held;
  held.fd_ = static_cast<int>(fd);
  held.pid_ = pid;
  return held;
}

bool HeldProcess::wait_end(std::chrono::milliseconds limit) const {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

std::error_code HeldProcess::kill() const {
  if (::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) != 0) return os_error();
  return {};
}

kr_core::Result<std::filesystem::path, std::error_code> HeldProcess::image() const {
  std::error_code ec;
  std::string path =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec).string();
  if (ec) return kr_core::Err{ec};
  // The number may have passed to another process before the read: only a live held process
  // makes the answer its own.
  if (::syscall(SYS_pidfd_send_signal, fd_, 0, nullptr, 0) != 0) return kr_core::Err{os_error()};
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return std::filesystem::path(path);
}

}  // namespace kr_sys

namespace kr_sys {

namespace {

// Why `st` (of `path`) is not root's alone to change; empty when it is.
std::string not_roots_alone(const std::filesystem::path& path, const struct stat& st) {
  if (st.st_uid != 0) return fmt::format("{} belongs to user {}", path.string(), st.st_uid);
  const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
  if (!sticky_folder && (st.st_mode & S_IWGRP)) {
    return fmt::format("{} can be changed by its group", path.string());
  }
  if (!sticky_folder && (st.st_mode & S_IWOTH)) {
    return fmt::format("{} can be changed by every user", path.string());
  }
  return {};
}

}  // namespace

kr_core::Result<std::filesystem::path, SystemProgramError> find_system_program(
    std::string_view name, const std::vector<std::filesystem::path>& folders) {
  using Kind = SystemProgramError::Kind;
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return kr_core::Err{SystemProgramError{Kind::missing, {}}};
  }
  for (const auto& folder : folders) {
    const auto candidate = folder / std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(candidate.c_str(), X_OK) != 0) {
      continue;
    }
    // The file that runs, found through every link, and each folder above it up to the root.
    std::error_code ec;
    const auto real = std::filesystem::canonical(candidate, ec);
    if (ec) continue;
    for (auto at = real;; at = at.parent_path()) {
      struct stat step {};
      if (::lstat(at.c_str(), &step) != 0) {
        return kr_core::Err{SystemProgramError{
            Kind::not_roots_alone,
            fmt::format("{} cannot be looked at: {}", at.string(), os_error().message())}};
      }
      if (auto why = not_roots_alone(at, step); !why.empty()) {
        return kr_core::Err{SystemProgramError{Kind::not_roots_alone, std::move(why)}};
      }
      if (at == at.parent_path()) break;
    }
    return real;
  }
  return kr_core::Err{SystemProgramError{Kind::missing, {}}};
}

Child::Child(Child&& other) noexcept
    : held_(std::move(other.held_)),
      status_(other.status_),
      stderr_fd_(other.stderr_fd_),
      stderr_text_(std::move(other.stderr_text_)) {
  other.stderr_fd_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
    held_ = std::move(other.held_);
    status_ = other.status_;
    stderr_fd_ = other.stderr_fd_;
    stderr_text_ = std::move(other.stderr_text_);
    other.stderr_fd_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

kr_core::Result<Child, std::error_code> Child::start(const std::vector<std::string>& argv,
                                                     bool watch_stderr) {
  if (argv.empty()) return kr_core::Err{std::make_error_code(std::errc::invalid_argument)};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Watched, its standard error is the write end of a pipe whose read end stays here.
  int pipe_fds[2] = {-1, -1};
  if (watch_stderr && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return kr_core::Err{os_error()};
  // The program's end blocks as an ordinary standard error does.
  if (watch_stderr) ::fcntl(pipe_fds[1], F_SETFL, 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (watch_stderr) ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  // The program starts with no signal blocked and every signal at its default.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int r = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (watch_stderr) ::close(pipe_fds[1]);
  if (r != 0) {
    if (watch_stderr) ::close(pipe_fds[0]);
    return kr_core::Err{std::error_code(r, std::system_category())};
  }
  Child child;
  child.stderr_fd_ = pipe_fds[0];
  auto held = HeldProcess::hold(pid);
  if (!held) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return kr_core::Err{held.error()};
  }
  child.held_ = std::move(*held);
  return child;
}

void Child::drain_stderr() {
  char chunk[4096];
  while (stderr_fd_ >= 0) {
    const ssize_t got = ::read(stderr_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      ::close(stderr_fd_);
      stderr_fd_ = -1;
      return;
    }
    // Passed on whole, as the caller's own standard error would have shown it.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          ::write(STDERR_FILENO, chunk + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += put;
    }
    stderr_text_.append(chunk, static_cast<std::size_t>(got));
    if (stderr_text_.size() > kStderrKept) {
      stderr_text_.erase(0, stderr_text_.size() - kStderrKept);
    }
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (stderr_fd_ < 0) {
    if (!held_.wait_end(limit)) return std::nullopt;
  } else {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + limit;
    for (;;) {
      pollfd p[2] = {{held_.handle(), POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      const int r = ::poll(p, stderr_fd_ >= 0 ? 2 : 1,
                           static_cast<int>(std::max<long long>(0, left.count())));
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (r > 0 && p[1].revents) drain_stderr();
      // Ended: what it wrote before its end is in the pipe already. A program it left behind
      // may hold the pipe open, so the end of the pipe is not waited for.
      if (r > 0 && p[0].revents) {
        drain_stderr();
        break;
      }
      if (r == 0) return std::nullopt;
    }
  }
  int status = 0;
  while (::waitpid(held_.pid(), &status, 0) < 0) {
    if (errno != EINTR) return status_ = 128 + SIGKILL;
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void Child::kill() {
  held_.kill();
  wait(std::chrono::milliseconds(10'000));
}

}  // namespace kr_sys
