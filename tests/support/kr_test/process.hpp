#pragma once

// Runs korvaned as a real process for tests: as the unprivileged test user (korvaned refuses
// root), on a home folder of its own, with its standard output and error captured.

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/test_user.hpp"

namespace korvaned_test {

namespace fs = std::filesystem;

using kr_test::read_file;
using kr_test::TestUser;

// A home folder owned by the test user, removed at the end.
class Home {
 public:
  Home() {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("korvaned-home-" + std::to_string(rng()));
    fs::create_directories(dir_);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path logs() const { return dir_ / "logs"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path config() const { return dir_ / "config"; }
  fs::path log_file() const { return logs() / "korvaned.log"; }
  std::string log() const { return read_file(log_file()); }

  // Gives everything below the home to `user`, as korvaned will write there.
  void give_to(const TestUser& user) const { kr_test::give_tree(dir_, user); }

 private:
  fs::path dir_;
};

struct Exit {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

class Process {
 public:
  // Starts korvaned with `args`; as `user` when given, else as the caller.
  Process(const std::vector<std::string>& args, const Home* home, std::optional<TestUser> user,
          std::vector<std::string> extra_env = {}) {
    // Everything the child needs is made before fork: after it only system calls run.
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    if (home) env_text.push_back("KORVANE_HOME=" + home->dir().string());
    const bool own_asan = std::any_of(extra_env.begin(), extra_env.end(), [](const auto& e) {
      return e.rfind("ASAN_OPTIONS=", 0) == 0;
    });
    if (const char* asan = std::getenv("ASAN_OPTIONS"); asan && !own_asan) {
      env_text.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    // Never the machine's own system bus: a test that wants one hands its private bus in.
    const bool own_bus = std::any_of(extra_env.begin(), extra_env.end(), [](const auto& e) {
      return e.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0;
    });
    if (!own_bus) env_text.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/no-bus");
    for (auto& e : extra_env) env_text.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {KORVANED_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      if (user) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0) {
          ::_exit(126);
        }
      }
      ::execve(KORVANED_PATH, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Process() {
    if (!done_) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(10));
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // Waits until the process handles `sig` itself (its handler is installed), so a signal sent
  // now reaches the program instead of the default action; false after `limit`.
  bool wait_for_handler(int sig, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
    while (std::chrono::steady_clock::now() < until) {
      std::istringstream lines(read_file(status_path));
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
          const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
          if (mask & (1ULL << (sig - 1))) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits for the end; none when it did not end within `limit` (the process keeps running).
  std::optional<Exit> wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      drain();
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        done_ = true;
        drain_all();
        Exit e;
        e.out = out_;
        e.err = err_;
        if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
        return e;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void drain() {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    while (::poll(fds, 2, 0) > 0) {
      bool any = false;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & POLLIN) {
          char buf[4096];
          const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          if (n > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
            any = true;
          }
        }
      }
      if (!any) break;
    }
  }
  void drain_all() {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_fd_, buf, sizeof buf)) > 0)
      out_.append(buf, static_cast<std::size_t>(n));
    while ((n = ::read(err_fd_, buf, sizeof buf)) > 0)
      err_.append(buf, static_cast<std::size_t>(n));
    ::close(out_fd_);
    ::close(err_fd_);
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  bool done_ = false;
};

// Waits until `file` holds `text`; false when it did not within `limit`.
inline bool wait_for_text(const fs::path& file, const std::string& text,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs a shell command; its standard output and error together, and its wait status in `rc`.
inline std::string run_capture(const std::string& cmd, int& rc) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  rc = ::pclose(p);
  return out;
}

}  // namespace korvaned_test
