#pragma once

// Runs the korvane program as a real process, its standard output and error captured in files.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// Runs korvane with `args` and the environment `env`, waiting at most `limit`.
inline Ran run_korvane(const std::vector<std::string>& args, std::vector<std::string> env = {},
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  static std::mt19937_64 rng{std::random_device{}()};
  const fs::path dir = fs::temp_directory_path() / ("korvane-run-" + std::to_string(rng()));
  fs::create_directories(dir);
  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();
  env.push_back("PATH=/usr/bin:/bin");
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    env.push_back(std::string("ASAN_OPTIONS=") + asan);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {KORVANE_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(KORVANE_PATH, argv.data(), envp.data());
    ::_exit(127);
  }
  Ran ran;
  const auto until = std::chrono::steady_clock::now() + limit;
  int wstatus = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &wstatus, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
  } else if (WIFEXITED(wstatus)) {
    ran.status = WEXITSTATUS(wstatus);
  }
  ran.out = kr_test::read_file(out_path);
  ran.err = kr_test::read_file(err_path);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ran;
}

}  // namespace korvane_test
