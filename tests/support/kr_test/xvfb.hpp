#pragma once

// A private X server per test (Xvfb, started by the test) and the programs the tests run
// against it: the device helper and xdotool.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kr_input::testing {

struct Ran {
  int status = -1;
  std::string out;
};

// Starts a program with DISPLAY set and its standard output on `out` (-1: left as it is); the
// process, or -1 when it could not start.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("DISPLAY=" + display);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Runs a program to its end with DISPLAY set; its standard output is returned.
inline Ran run(const std::vector<std::string>& argv, const std::string& display) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn(argv, display, out[1]);
  ::close(out[1]);
  Ran r;
  if (pid < 0) {
    ::close(out[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A program running beside the test; sent `stop` (killed unless told), if still running, and
// reaped when this ends.
class Running {
 public:
  explicit Running(pid_t pid, int stop = SIGKILL) : pid_(pid), stop_(stop) {}
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, stop_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
  int stop_;
};

// One Xvfb for one test, on the display number it chose itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // -displayfd 3
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb",    "-noreset", "-displayfd",   "3",    "-nolisten", "tcp",
                          "-screen", "0",        "1280x1024x24", nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) == 0)
      server_.emplace(pid, SIGTERM);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 1000) <= 0) continue;
      char c;
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

#ifdef KR_XTEST_DEVICE
  // The device helper with these actions; true when it ran them all.
  bool device(std::vector<std::string> actions) const {
    actions.insert(actions.begin(), {KR_XTEST_DEVICE, display_});
    return run(actions, display_).status == 0;
  }
  // The device helper doing `actions` beside the test, stopped when the result ends.
  Running device_beside(std::vector<std::string> actions) const {
    actions.insert(actions.begin(), {KR_XTEST_DEVICE, display_});
    return Running(spawn(actions, display_, -1));
  }
#endif
  Ran xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return run(args, display_);
  }
  Ran xinput(std::vector<std::string> args) const {
    args.insert(args.begin(), "xinput");
    return run(args, display_);
  }

 private:
  std::optional<Running> server_;  // ended with SIGTERM, as a server is
  std::string display_;
};

}  // namespace kr_input::testing
