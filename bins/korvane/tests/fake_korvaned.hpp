#pragma once

// A scripted korvaned: the local API's stand-in in Python, listening on the socket korvane finds
// under KORVANE_HOME, answering every request with one scripted answer and keeping each
// request line.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "kr_test/test_user.hpp"

namespace korvane_test {

// One answer line as korvaned writes it, around `body`.
inline std::string line(const std::string& body) {
  return "{\"api\":8,\"build\":\"0.9.0\",\"body\":" + body + "}\n";
}

class FakeKorvaned {
 public:
  // Starts the stand-in; it answers every request with the answer body `body`. It runs as
  // `user` when one is given (the korvane that asks must then run as that user too), its home
  // folder theirs.
  explicit FakeKorvaned(const std::string& body, std::optional<kr_test::TestUser> user = {})
      : FakeKorvaned("answer", body, user) {}

  // Starts the stand-in answering each op with the next answer body scripted for it:
  // `script` is a JSON object {"op": [body, ...]}; the last body of an op repeats.
  static FakeKorvaned scripted(const std::string& script) { return FakeKorvaned("script", script); }

  FakeKorvaned(const FakeKorvaned&) = delete;
  FakeKorvaned& operator=(const FakeKorvaned&) = delete;

 private:
  FakeKorvaned(const char* mode, const std::string& text,
               std::optional<kr_test::TestUser> user = {}) {
    static std::mt19937_64 rng{std::random_device{}()};
    home_ = std::filesystem::temp_directory_path() / ("korvane-home-" + std::to_string(rng()));
    std::filesystem::create_directories(home_ / "run");
    ::chmod((home_ / "run").c_str(), 0700);
    if (std::string_view(mode) == "answer") {
      std::ofstream(home_ / "answer")
          << "{\"api\":8,\"build\":\"0.9.0\",\"body\":" << text << "}\n";
    } else {
      std::ofstream(home_ / "answer") << text;
    }
    socket_ = home_ / "run" / ("korvane-" + std::to_string(user ? user->uid : ::getuid()));
    if (user) kr_test::give_tree(home_, *user);
    const std::string script = KR_SOURCE_DIR "/libs/kr-api/tests/py/fake_korvaned.py";
    const std::string socket = socket_.string();
    const std::string answer = (home_ / "answer").string();
    const std::string said = (home_ / "said").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0) ::_exit(126);
      ::dup2(out, 1);
      if (user &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
        ::_exit(126);
      }
      ::execl("/usr/bin/python3", "python3", script.c_str(), mode, socket.c_str(), answer.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Generous: the machine may be loaded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kr_test::read_file(said).find("ready") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 public:
  ~FakeKorvaned() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  std::string home_env() const { return "KORVANE_HOME=" + home_.string(); }
  const std::filesystem::path& home() const { return home_; }
  // Every request line received so far.
  std::string requests() const { return kr_test::read_file(socket_.string() + ".got"); }
  // Waits until the request lines received are `expected`; false when they are not within a
  // limit generous for a loaded machine.
  bool wait_for_requests(const std::string& expected) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (requests() != expected) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  std::filesystem::path home_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

}  // namespace korvane_test
