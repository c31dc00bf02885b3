#pragma once

// A sound server of the test's own: `pulseaudio` run as the test user on a private home and
// runtime folder, never started for the machine, with two null sinks: "out48" at 48 kHz (the
// default) and "out44" at 44.1 kHz. Clients reach it by its address; `pactl` and the recorders
// are run against it by name.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/temp_dir.hpp"
#include "kr_test/test_user.hpp"

namespace kr_test {

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs a shell command line made by the test (no outside input) and takes its output.
inline CommandResult run_command(const std::string& line) {
  CommandResult r;
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class PulseServer {
 public:
  // The folders are made now; the server starts with `start` (false: the test user is missing
  // or the server did not answer within the limit).
  PulseServer() {
    ::chmod(dir_.path().c_str(), 0755);
    std::filesystem::create_directories(dir_.path() / "home");
    std::filesystem::create_directories(dir_.path() / "run");
    ::chmod((dir_.path() / "run").c_str(), 0700);
    write_file(script(), "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                             socket().string() +
                             "\n"
                             "load-module module-null-sink sink_name=out48 rate=48000 channels=2 "
                             "sink_properties=device.description=Out48\n"
                             "load-module module-null-sink sink_name=out44 rate=44100 channels=2 "
                             "sink_properties=device.description=Out44\n"
                             "set-default-sink out48\n");
  }
  ~PulseServer() {
    wait_recording();
    stop();
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::string address() const { return "unix:" + socket().string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  bool start(std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto user = TestUser::find();
    if (!user) return false;
    give_tree(dir_.path(), *user);
    const std::string home = "HOME=" + (dir_.path() / "home").string();
    const std::string run = "XDG_RUNTIME_DIR=" + (dir_.path() / "run").string();
    const std::string file = "-F" + script().string();
    const std::string log = (dir_.path() / "server.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* f = std::fopen(log.c_str(), "a");
      if (f != nullptr) {
        ::dup2(::fileno(f), 1);
        ::dup2(::fileno(f), 2);
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0) {
        ::_exit(126);
      }
      const char* env[] = {"PATH=/usr/bin:/bin", home.c_str(), run.c_str(),
                           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/no-bus", nullptr};
      const char* argv[] = {"pulseaudio",
                            "-n",
                            file.c_str(),
                            "--daemonize=no",
                            "--exit-idle-time=-1",
                            "--use-pid-file=no",
                            "--disable-shm=yes",
                            "--log-target=stderr",
                            nullptr};
      ::execve("/usr/bin/pulseaudio", const_cast<char**>(argv), const_cast<char**>(env));
      ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pactl("info").status == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(socket(), ec);
  }

  // `pactl` against this server with the arguments as one shell-quoted text.
  CommandResult pactl(const std::string& args) const {
    return run_command("pactl --server=" + address() + " " + args + " 2>/dev/null");
  }
  std::string default_sink() const { return pactl_line("get-default-sink"); }
  // Plays `file` on the sink `device` to its end; whether it played.
  bool play(const std::string& device, const std::filesystem::path& file) const {
    return run_command("paplay --server=" + address() + " --device=" + device + " " + file.string())
               .status == 0;
  }
  // Whether the server has a sink called `name`.
  bool has_sink(const std::string& name) const {
    for (const auto& row : short_list("sinks")) {
      if (row.size() > 1 && row[1] == name) return true;
    }
    return false;
  }
  // The sinks that the streams of the client called `client` (its program's file name) play on,
  // one name per stream.
  std::vector<std::string> sinks_of(const std::string& client) const {
    std::vector<std::string> clients;
    for (const auto& row : short_list("clients")) {
      if (row.size() > 2 && row[2] == client) clients.push_back(row[0]);
    }
    const auto sinks = short_list("sinks");
    std::vector<std::string> found;
    // A sink input's row: its index, its sink's index, its client's index, ...
    for (const auto& input : short_list("sink-inputs")) {
      if (input.size() < 3 ||
          std::find(clients.begin(), clients.end(), input[2]) == clients.end()) {
        continue;
      }
      for (const auto& sink : sinks) {
        if (sink.size() > 1 && sink[0] == input[1]) found.push_back(sink[1]);
      }
    }
    return found;
  }
  // The names of the server's sources, one a line as `pactl list short` gives them.
  std::string sources() const { return pactl("list short sources").out; }
  std::string source_descriptions() const { return pactl("list sources").out; }

  // Records `device` (a source) for `seconds` as mono 16-bit 48 kHz raw samples into `file`,
  // in 20 ms pieces, on a thread of its own; `wait_recording` waits for its end.
  void record(const std::string& device, const std::filesystem::path& file, double seconds) {
    recorder_ = std::thread([line = "timeout -s INT " + std::to_string(seconds) +
                                    " parec --server=" + address() + " --device=" + device +
                                    " --raw --format=s16le --rate=48000 --channels=1"
                                    " --latency-msec=20 > " +
                                    file.string()] { run_command(line); });
  }
  // Waits until the recorder records; false after `limit`.
  bool recording(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!pactl("list short source-outputs").out.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void wait_recording() {
    if (recorder_.joinable()) recorder_.join();
  }

 private:
  // `pactl args`'s answer without its line end.
  std::string pactl_line(const std::string& args) const {
    auto r = pactl(args);
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
    return r.out;
  }
  // The rows of `pactl list short what`, split at tabs.
  std::vector<std::vector<std::string>> short_list(const std::string& what) const {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(pactl("list short " + what).out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> row;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) row.push_back(cell);
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::filesystem::path socket() const { return dir_.path() / "run" / "native"; }
  std::filesystem::path script() const { return dir_.path() / "server.pa"; }

  TempDir dir_{"korvane-pulse"};
  pid_t pid_ = -1;
  std::thread recorder_;
};

}  // namespace kr_test
