#pragma once

// A private system bus for tests: a dbus-daemon of its own, run as the test user (so korvaned,
// run as that user too, may use it), with python-dbusmock objects on it. The test's own
// process reaches it through DBUS_SYSTEM_BUS_ADDRESS; the machine's bus is never touched.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/test_user.hpp"

namespace kr_test {

// Debian's dbusmock and dbus modules belong to the system's interpreter.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

class PrivateBus {
 public:
  // Starts the daemon as `user`; check ok() before use.
  explicit PrivateBus(std::optional<TestUser> user) : user_(user) {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = std::filesystem::temp_directory_path() / ("korvane-bus-" + std::to_string(rng()));
    std::filesystem::create_directories(dir_);
    if (user_) ::chown(dir_.c_str(), user_->uid, user_->gid);
    const auto socket = dir_ / "bus";
    address_ = "unix:path=" + socket.string();
    {
      std::ofstream config(dir_ / "bus.conf");
      config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>system</type><listen>"
             << address_
             << "</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
                "</busconfig>\n";
    }
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                     "--config-file=" + (dir_ / "bus.conf").string()});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ok_ = std::filesystem::exists(socket);
    ::chmod(socket.c_str(), 0777);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() {
    for (auto it = mocks_.rbegin(); it != mocks_.rend(); ++it) end(*it);
    end(daemon_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }
  std::string env() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }

  // Starts `python3 -m dbusmock --system` with `args` and waits until `name` has an owner.
  bool start_mock(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kSystemPython, "-m", "dbusmock", "--system"};
    argv.insert(argv.end(), args.begin(), args.end());
    mocks_.push_back(spawn(argv));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (python("print(b.name_has_owner('" + name + "'))") == "True\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Runs `code` with `b` the bus and `obj(name, path)` an object on it; its standard output.
  std::string python(const std::string& code) const {
    const auto script = dir_ / ("call-" + std::to_string(++calls_) + ".py");
    {
      std::ofstream out(script);
      out << "import dbus\nb = dbus.SystemBus()\n"
             "def obj(name, path):\n    return b.get_object(name, path)\n"
          << code << "\n";
    }
    const std::string command =
        "env " + env() + " " + kSystemPython + " " + script.string() + " 2>&1";
    std::string output;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
      ::pclose(p);
    }
    std::filesystem::remove(script);
    return output;
  }

  // Ends the daemon: every connection to it closes.
  void stop() { end(daemon_); }

 private:
  pid_t spawn(const std::vector<std::string>& args) {
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", env()};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto user = user_;
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (user) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0) {
          ::_exit(126);
        }
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }
  static void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  std::optional<TestUser> user_;
  std::filesystem::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
  std::vector<pid_t> mocks_;
  bool ok_ = false;
  mutable int calls_ = 0;
};

}  // namespace kr_test
