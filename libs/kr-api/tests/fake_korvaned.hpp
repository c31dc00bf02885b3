#pragma once

// Runs tests/py/fake_korvaned.py on a socket in a folder of its own, optionally as another
// user, and ends it at the end of the test.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kr_test/test_user.hpp"

namespace kr_api_test {

namespace fs = std::filesystem;

using kr_test::read_file;
using kr_test::TestUser;

// A private folder for a socket, removed at the end.
class RunFolder {
 public:
  RunFolder() {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("kr-client-" + std::to_string(rng() % 1000000000));
    fs::create_directories(dir_);
  }
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path socket() const { return dir_ / "korvane-0"; }

 private:
  fs::path dir_;
};

class FakeKorvaned {
 public:
  // Starts the script in `mode` on `socket`; as `user` when one is given.
  FakeKorvaned(const std::string& mode, const fs::path& socket, const std::string& arg = {},
               std::optional<TestUser> user = std::nullopt)
      : socket_(socket) {
    // The argument list is built before the fork: the child of a process with other threads
    // must not allocate.
    std::vector<std::string> args = {"/usr/bin/python3", KR_TEST_DIR "/py/fake_korvaned.py", mode,
                                     socket.string()};
    if (!arg.empty()) args.push_back(arg);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (user) {
        if (::setgid(user->gid) != 0 || ::setuid(user->uid) != 0) ::_exit(126);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // Waits for "ready": the socket listens from then on.
    std::string said;
    char c;
    while (said.find("ready\n") == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
    ::close(out[0]);
    ready_ = said.find("ready\n") != std::string::npos;
  }
  ~FakeKorvaned() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // Every request line that reached it.
  std::string got() const { return read_file(socket_.string() + ".got"); }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace kr_api_test
