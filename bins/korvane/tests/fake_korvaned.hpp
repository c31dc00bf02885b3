#pragma once

// A scripted korvaned written in Python, listening on the socket korvane finds under
// KORVANE_HOME: it logs every request line and answers with the scripted bodies in order.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/test_user.hpp"

namespace korvane_test {

class FakeKorvaned {
 public:
  // Starts the stand-in with `answers`, one JSON body each; the last one repeats.
  explicit FakeKorvaned(const std::vector<std::string>& answers) {
    static std::mt19937_64 rng{std::random_device{}()};
    home_ = std::filesystem::temp_directory_path() / ("korvane-home-" + std::to_string(rng()));
    std::filesystem::create_directories(home_);
    {
      std::ofstream out(home_ / "answers");
      for (const auto& a : answers) out << a << "\n";
    }
    const std::string socket = (home_ / "run" / ("korvane-" + std::to_string(::getuid()))).string();
    const std::string script = KR_TEST_DIR "/fake/korvaned.py";
    const std::string answers_path = (home_ / "answers").string();
    const std::string log = log_path().string();
    const std::string ready = (home_ / "ready").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/bin/python3", "python3", script.c_str(), socket.c_str(), answers_path.c_str(),
              log.c_str(), ready.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Generous: the machine may be loaded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~FakeKorvaned() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  std::string home_env() const { return "KORVANE_HOME=" + home_.string(); }
  // Every request line received so far.
  std::string requests() const { return kr_test::read_file(log_path()); }

 private:
  std::filesystem::path log_path() const { return home_ / "requests"; }

  std::filesystem::path home_;
  pid_t pid_ = -1;
};

}  // namespace korvane_test
