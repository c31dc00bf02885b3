#pragma once

// korvaned as the test user on a home and link port of its own, in a network namespace when
// given one, with what tests that run two of them share.

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/netns.hpp"
#include "kr_test/process.hpp"

namespace korvaned_test {

using namespace std::chrono_literals;

// Generous: korvaned runs under sanitizers on a busy machine.
constexpr auto kLimit = 120s;
// korvaned's log line once it has started, with no computer paired.
const std::string kReady = "no computer is paired yet";

// A UDP port that no one holds now.
inline std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::udp::socket socket{io};
  socket.open(asio::ip::udp::v6());
  socket.set_option(asio::ip::v6_only(false));
  socket.bind({asio::ip::address_v6::any(), 0});
  return socket.local_endpoint().port();
}

// One korvaned with its home, its settings file and its socket.
struct Daemon {
  std::string name;
  TestUser user;
  std::string netns;  // empty: the test's own network
  std::vector<std::string> env;
  Home home;
  std::uint16_t port = free_port();
  std::optional<Process> proc;
  std::optional<kr_link::testing::Child> child;
  fs::path socket;

  // `extra`: more sections of its settings file; `env` is added to its environment when it runs
  // in a namespace (the display, the bus).
  Daemon(const std::string& name, const TestUser& user, const std::string& netns = "",
         const std::string& extra = "", const std::vector<std::string>& env = {})
      : name(name), user(user), netns(netns), env(env) {
    fs::create_directories(home.config());
    std::ofstream(home.config() / "korvaned.toml")
        << "# " << name << "'s own settings\n[seat]\nname = \"" << name
        << "\"\n\n[link]\nport = " << port << "\n\n[clipboard]\nfollow = true # shared\n"
        << extra;
    home.give_to(user);
    socket = home.dir() / "run" / ("korvane-" + std::to_string(user.uid));
    if (netns.empty()) {
      proc.emplace(std::vector<std::string>{}, &home, user);
      return;
    }
    child.emplace(netns, command());
  }
  // korvaned run in its namespace as the test user, with its home and `env` only.
  std::vector<std::string> command() const {
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=" + std::to_string(user.uid),
                                     "--regid=" + std::to_string(user.gid),
                                     "--clear-groups",
                                     "env",
                                     "-i",
                                     "PATH=/usr/bin:/bin",
                                     "HOME=/nonexistent",
                                     "KORVANE_HOME=" + home.dir().string()};
    argv.insert(argv.end(), env.begin(), env.end());
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      argv.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    argv.push_back(KORVANED_PATH);
    return argv;
  }
  // Starts korvaned once more in its namespace for the same user and home, as the first; its
  // exit status.
  int run_again() const {
    kr_link::testing::Child second(netns, command());
    return second.wait(kLimit);
  }
  // The exit status once it ended, or -1.
  int wait_exit() {
    if (child) return child->wait(kLimit);
    auto exit = proc->wait(kLimit);
    return exit ? exit->status : -1;
  }
  bool ready() {
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
      if (home.log().find(kReady) != std::string::npos && fs::exists(socket)) return true;
    }
    return false;
  }
};

// A busy loop on every core, for as long as the value lives.
class BusyLoops {
 public:
  BusyLoops() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t n = 0;
        while (busy_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  ~BusyLoops() {
    busy_ = false;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> busy_{true};
  std::vector<std::thread> threads_;
};

}  // namespace korvaned_test
