#pragma once

// Two network namespaces joined by a veth pair, for tests of what crosses a network: the
// pair has private addresses that exist only inside the namespaces made here, and everything
// is removed again when the value goes away, whatever the test's outcome.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kr_link::testing {

inline int run_quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

class NetnsPair {
 public:
  // Names carry the process id and a counter, so parallel tests never meet.
  NetnsPair() {
    static std::atomic<int> counter{0};
    std::string tag = std::to_string(::getpid()) + "x" + std::to_string(counter++);
    ns_[0] = "krmdns" + tag + "a";
    ns_[1] = "krmdns" + tag + "b";
    // Interface names hold at most 15 bytes.
    link_[0] = "kv" + tag.substr(0, 10) + "a";
    link_[1] = "kv" + tag.substr(0, 10) + "b";
    remove();
    for (int i = 0; i < 2; ++i) {
      check("ip netns add " + ns_[i]);
      // Link-local IPv6 addresses usable at once, without duplicate detection.
      check("ip netns exec " + ns_[i] + " sysctl -qw net.ipv6.conf.default.accept_dad=0");
      check("ip netns exec " + ns_[i] + " sysctl -qw net.ipv6.conf.all.accept_dad=0");
    }
    check("ip link add " + link_[0] + " netns " + ns_[0] + " type veth peer name " + link_[1] +
          " netns " + ns_[1]);
    for (int i = 0; i < 2; ++i) {
      check("ip -n " + ns_[i] + " addr add " + address(i) + "/24 dev " + link_[i]);
      check("ip -n " + ns_[i] + " link set " + link_[i] + " multicast on up");
      check("ip -n " + ns_[i] + " link set lo up");
    }
  }
  ~NetnsPair() { remove(); }
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  const std::string& ns(int side) const { return ns_[side]; }
  const std::string& link(int side) const { return link_[side]; }
  static std::string address(int side) { return side == 0 ? "10.211.0.1" : "10.211.0.2"; }

  // Runs `fn` on a thread inside namespace `side` and waits for it; sockets and threads made
  // there stay in that namespace.
  void run_in(int side, const std::function<void()>& fn) const {
    std::string error;
    std::thread t([&] {
      int fd = ::open(("/var/run/netns/" + ns_[side]).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        error = "could not enter " + ns_[side];
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
      fn();
    });
    t.join();
    if (!error.empty()) throw std::runtime_error(error);
  }

 private:
  static void check(const std::string& command) {
    if (run_quiet(command) != 0) throw std::runtime_error("failed: " + command);
  }
  void remove() {
    for (const auto& n : ns_) run_quiet("ip netns del " + n);
  }

  std::string ns_[2];
  std::string link_[2];
};

// A tun device, as VPNs make theirs, in namespace `side` of a pair: named `name`, holding
// `address` (with its prefix, as "10.8.0.2/24") and up. This value holds the device open, so its
// carrier is on and the system lists it as working; it goes away with the value.
class TunDevice {
 public:
  TunDevice(const NetnsPair& net, int side, const std::string& name, const std::string& address) {
    net.run_in(side, [&] {
      fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      if (fd_ < 0) return;
      ifreq req{};
      std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name.c_str());
      req.ifr_flags = IFF_TUN | IFF_NO_PI;
      if (::ioctl(fd_, TUNSETIFF, &req) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
    if (fd_ < 0) throw std::runtime_error("no tun device " + name + " in " + net.ns(side));
    const std::string ip = "ip -n " + net.ns(side) + " ";
    for (const std::string& command :
         {ip + "addr add " + address + " dev " + name, ip + "link set " + name + " up"}) {
      if (run_quiet(command) != 0) throw std::runtime_error("failed: " + command);
    }
  }
  ~TunDevice() {
    if (fd_ >= 0) ::close(fd_);
  }
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

 private:
  int fd_ = -1;
};

// A program started in a namespace with a pipe to its standard input and one from its
// standard output; it is killed and reaped when the value goes away.
class Child {
 public:
  Child(const std::string& ns, std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    // The argument list is built before the fork: the child of a process with other threads
    // must not allocate, since another thread may have held the allocator's lock at the fork,
    // and the child would then wait for it forever.
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execvp("ip", args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    close_stdin();
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // One line of its output (without the newline), or nothing when it ends or the time is up.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits for the program to end; its exit status, or -1 when it had to be killed.
  int wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

}  // namespace kr_link::testing
