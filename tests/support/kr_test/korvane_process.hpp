#pragma once

// korvane as a running process that a test talks to while it runs: its standard input from a
// pipe or a pseudo-terminal that the test writes to, its output in files the test reads, and
// signals sent to it.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/test_user.hpp"

namespace korvane_test {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;  // exit status, or -1 when ended by a signal or still running at the limit
  std::string out;
  std::string err;
};

class KorvaneProcess {
 public:
  enum class Input { Pipe, Terminal };

  // Runs as `user` when given (korvaned's socket is named for its user), else as the caller;
  // inside the network namespace `netns` when one is named; the korvane at `program`.
  KorvaneProcess(const std::vector<std::string>& args, std::vector<std::string> env, Input input,
                 std::optional<kr_test::TestUser> user = std::nullopt,
                 const std::string& netns = "", const std::string& program = KORVANE_PATH) {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("korvane-proc-" + std::to_string(rng()));
    fs::create_directories(dir_);
    const std::string out_path = (dir_ / "out").string();
    const std::string err_path = (dir_ / "err").string();
    // PATH is the system's unless the test gives its own.
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.starts_with("PATH="); }))
      env.push_back("PATH=/usr/bin:/bin");
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      env.push_back(std::string("ASAN_OPTIONS=") + asan);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int child_in = -1;
    if (input == Input::Pipe) {
      int fds[2];
      if (::pipe(fds) != 0) return;
      child_in = fds[0];
      in_ = fds[1];
    } else {
      in_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (in_ < 0 || ::grantpt(in_) != 0 || ::unlockpt(in_) != 0) return;
      child_in = ::open(::ptsname(in_), O_RDWR | O_NOCTTY);
    }
    if (child_in < 0) return;
    const int ns_fd =
        netns.empty() ? -1 : ::open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (!netns.empty() && ns_fd < 0) return;
    // A write to the input of a korvane that has ended must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0) ::_exit(126);
      if (ns_fd >= 0 && ::setns(ns_fd, CLONE_NEWNET) != 0) ::_exit(126);
      // The output files are open before the user changes: the test's folder stays its own.
      if (user &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
        ::_exit(126);
      }
      ::dup2(child_in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::close(in_);
      ::execve(argv_text[0].c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(child_in);
    if (ns_fd >= 0) ::close(ns_fd);
  }
  ~KorvaneProcess() {
    if (pid_ > 0 && !finished_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  KorvaneProcess(const KorvaneProcess&) = delete;
  KorvaneProcess& operator=(const KorvaneProcess&) = delete;

  bool started() const { return pid_ > 0 && in_ >= 0; }
  void type(const std::string& text) {
    if (::write(in_, text.data(), text.size()) < 0) return;
  }
  void close_input() {
    ::close(in_);
    in_ = -1;
  }
  std::string out() const { return kr_test::read_file((dir_ / "out").string()); }
  // Whether standard output came to hold `text` within the generous limit.
  bool wait_for_out(const std::string& text,
                    std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (out().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void interrupt() const { signal(SIGINT); }
  void signal(int number) const { ::kill(pid_, number); }

  // Waits for the end (at most `limit`) and returns what it wrote and its status.
  Ran finish(std::chrono::seconds limit = std::chrono::seconds(90)) {
    Ran ran;
    const auto until = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &wstatus, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &wstatus, 0);
    } else if (WIFEXITED(wstatus)) {
      ran.status = WEXITSTATUS(wstatus);
    }
    finished_ = true;
    ran.out = out();
    ran.err = kr_test::read_file((dir_ / "err").string());
    return ran;
  }

 private:
  fs::path dir_;
  int in_ = -1;
  pid_t pid_ = -1;
  bool finished_ = false;
};

}  // namespace korvane_test
