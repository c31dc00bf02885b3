#pragma once

// korvane and a program named korvaned side by side in a folder of their own, run as the test
// user on a home of its own (HOME, XDG_CONFIG_HOME, KORVANE_HOME and TMPDIR inside it), with no
// display and no system bus: what the commands that start, stop and register korvaned need.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/korvane_process.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/test_user.hpp"

namespace kr_test {

namespace fs = std::filesystem;

// Puts a copy of `from` at `to`: a hard link where the file system allows one (the programs are
// large), else a copy. The file's name is what the programs judge, so it is kept a real file.
inline void place_program(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The test programs gathered in one folder per test process, each when first asked for, from
// which each case links them: linking from the build folder may cross a mount.
class ProgramStash {
 public:
  static const ProgramStash& get() {
    static const ProgramStash stash;
    return stash;
  }
  fs::path korvane() const { return placed(KORVANE_PATH, "korvane"); }
  fs::path korvaned() const { return placed(KORVANED_PATH, "korvaned"); }
  fs::path stand_in() const { return placed(SOCKET_STAND_IN, "stand-in"); }

 private:
  ProgramStash() : dir_("kr-programs") { ::chmod(dir_.path().c_str(), 0755); }
  fs::path placed(const char* from, const char* name) const {
    const fs::path to = dir_.path() / name;
    if (!fs::exists(to)) place_program(from, to);
    return to;
  }
  TempDir dir_;
};

// Who answers on a socket: the process id, or -1.
inline int socket_server(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
  int pid = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
  }
  ::close(fd);
  return pid;
}

// Whether the process `pid` still runs (a zombie counts as ended).
inline bool process_runs(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits until `pid` has ended; false when it still runs after `limit`.
inline bool wait_gone(int pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (process_runs(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class SideBySide {
 public:
  // `folder_name`: the name of the programs' folder; `daemon`: what is put there as korvaned.
  SideBySide(const std::string& folder_name, const fs::path& daemon)
      : user_(*TestUser::find()), root_("kr-side") {
    ::chmod(root_.path().c_str(), 0755);
    bin_ = root_.path() / folder_name;
    fs::create_directories(bin_);
    ::chmod(bin_.c_str(), 0755);
    const auto& stash = ProgramStash::get();
    place_program(stash.korvane(), korvane());
    place_program(daemon, daemon_path());
    home_ = root_.path() / "home";
    for (const auto& dir : {home_, home_ / ".config", home_ / "korvane", home_ / "tmp"}) {
      fs::create_directories(dir);
      ::chown(dir.c_str(), user_.uid, user_.gid);
    }
  }
  ~SideBySide() {
    // Whatever still serves this home's socket was started by the test: it ends with it.
    for (int pid = socket_server(socket()); pid > 0; pid = socket_server(socket())) {
      ::kill(pid, SIGKILL);
      wait_gone(pid);
    }
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  const TestUser& user() const { return user_; }
  const fs::path& bin() const { return bin_; }
  fs::path korvane() const { return bin_ / "korvane"; }
  fs::path daemon_path() const { return bin_ / "korvaned"; }
  const fs::path& home() const { return home_; }
  fs::path korvane_home() const { return home_ / "korvane"; }
  fs::path entry() const { return home_ / ".config" / "autostart" / "korvane.desktop"; }
  fs::path socket() const {
    return korvane_home() / "run" / ("korvane-" + std::to_string(user_.uid));
  }
  fs::path log_file() const { return korvane_home() / "logs" / "korvaned.log"; }
  // The request lines a stand-in received.
  std::string requests() const { return read_file(socket().string() + ".got"); }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {
        "HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
        "KORVANE_HOME=" + korvane_home().string(), "TMPDIR=" + (home_ / "tmp").string(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/no-bus"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // Runs this folder's korvane with `args`, as the test user unless `as_root`.
  korvane_test::Ran run(const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env = {}, bool as_root = false) {
    korvane_test::KorvaneProcess korvane(
        args, env(extra_env), korvane_test::KorvaneProcess::Input::Pipe,
        as_root ? std::nullopt : std::optional<TestUser>(user_), "", this->korvane().string());
    if (!korvane.started()) return {};
    korvane.close_input();
    return korvane.finish(std::chrono::seconds(90));
  }

  // Starts `program` from this folder as the test user with this home and `mode` for a stand-in;
  // waits until it answers on the socket. Its process id.
  pid_t serve(const fs::path& program, const std::string& mode) {
    std::vector<std::string> env_text = env({"STAND_IN_MODE=" + mode});
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      if (::setgroups(0, nullptr) != 0 || ::setgid(user_.gid) != 0 || ::setuid(user_.uid) != 0) {
        ::_exit(126);
      }
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
    children_.push_back(pid);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (socket_server(socket()) != pid) {
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("no stand-in");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
  }

  // Waits for a child started by serve: its wait status, or none while it still runs after
  // `limit`.
  std::optional<int> reap(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(children_, pid);
        return status;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  TestUser user_;
  TempDir root_;
  fs::path bin_;
  fs::path home_;
  std::vector<pid_t> children_;
};

}  // namespace kr_test
