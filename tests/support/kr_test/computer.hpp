#pragma once

// One whole computer for tests of korvane end to end: a network namespace (made by the test's
// `Network`), an X server of its own with a focused window that records the key and button
// events it receives, a private system bus with logind and UPower on it, a home folder, and
// korvaned run there as the unprivileged test user with that display and bus; when a test asks,
// a sound server of its own too. korvane runs as a user would run it: as that user, inside the
// namespace, on the same home. Everything is removed when the value goes away, whatever the
// test's outcome.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/api_request.hpp"
#include "kr_test/event_window.hpp"
#include "kr_test/eventually.hpp"
#include "kr_test/logind_mock.hpp"
#include "kr_test/netns.hpp"
#include "kr_test/paired_by_command_line.hpp"
#include "kr_test/private_bus.hpp"
#include "kr_test/pulse_server.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/running_daemon.hpp"
#include "kr_test/xvfb.hpp"

namespace korvane_e2e {

using namespace std::chrono_literals;
using korvane_test::Ran;
using korvaned_test::kLimit;
using kr_test::TestUser;

// Key codes of the X server's own keyboard.
namespace keys {
inline constexpr std::uint8_t kEscape = 9, kCtrl = 37, kA = 38, kS = 39, kD = 40, kH = 43,
                              kShift = 50, kAlt = 64, kF11 = 95, kSuper = 133;
}  // namespace keys

class Computer {
 public:
  Computer(const std::string& name, const TestUser& user, const std::string& netns)
      : name_(name), user_(user), netns_(netns), bus_(user) {}
  Computer(const Computer&) = delete;
  Computer& operator=(const Computer&) = delete;

  // Gives this computer a sound server of its own, asked before `start`: korvaned reaches that
  // one alone, named by PULSE_SERVER in its environment. Not `running`: nothing answers at that
  // address, as on a computer without sound.
  void use_sound_server(bool running = true) {
    sound_.emplace();
    sound_running_ = running;
  }
  kr_test::PulseServer& sound() { return *sound_; }

  // Starts the display, the bus, the sound server when asked for, and korvaned with `settings`
  // added to its korvaned.toml; empty when all runs, else what did not.
  std::string start(const std::string& settings = "") {
    if (x_.display().empty()) return name_ + ": Xvfb did not start";
    window_.emplace(x_.display());
    if (!window_->ready()) return name_ + ": the window did not open";
    if (!bus_.ok()) return name_ + ": the bus did not start";
    if (!korvaned_test::start_logind(bus_)) return name_ + ": logind did not start";
    if (!bus_.start_mock("org.freedesktop.UPower", {"--template", "upower"})) {
      return name_ + ": UPower did not start";
    }
    std::vector<std::string> env{"DISPLAY=" + x_.display(), bus_.env(), "XDG_SESSION_ID=c1"};
    if (sound_) {
      if (sound_running_ && !sound_->start()) {
        return name_ + ": the sound server did not start\n" +
               kr_test::read_file(sound_->dir() / "server.log");
      }
      env.push_back("PULSE_SERVER=" + sound_->address());
    }
    // A run given korvaned's worker count passes it on, so a benchmark can set its runtime.
    if (const char* workers = std::getenv("KORVANE_WORKER_THREADS")) {
      env.push_back(std::string("KORVANE_WORKER_THREADS=") + workers);
    }
    daemon_.emplace(name_, user_, netns_, settings, env);
    if (!daemon_->ready()) return name_ + ": korvaned did not start\n" + log();
    return "";
  }

  const std::string& name() const { return name_; }
  const std::string& display() const { return x_.display(); }
  kr_input::testing::EventWindow& window() { return *window_; }
  const korvaned_test::Home& home() const { return daemon_->home; }
  std::string log() const { return daemon_ ? daemon_->home.log() : ""; }
  std::string env() const { return "KORVANE_HOME=" + daemon_->home.dir().string(); }

  const korvaned_test::Daemon& daemon() const { return *daemon_; }
  // Its private system bus, where a test may put more mocks.
  kr_test::PrivateBus& bus() { return bus_; }

  // korvane with `args`, to its end.
  Ran korvane(const std::vector<std::string>& args) const {
    return korvaned_test::korvane_on(*daemon_, args);
  }
  // A request line of the local API (`body`, its JSON object) sent to korvaned as its user; the
  // answer line.
  std::string ask(const std::string& body) const {
    return korvaned_test::ask(user_, daemon_->home, daemon_->socket, body);
  }
  // Waits until `korvane args` succeeds with output matching `pattern`; the last answer.
  bool korvane_until(const std::vector<std::string>& args, const std::string& pattern,
                     std::string& last) const {
    return korvaned_test::korvane_until(*daemon_, args, pattern, last);
  }

  // The ids of the processes running in this computer's namespace.
  std::vector<pid_t> pids() const {
    int rc = 0;
    std::istringstream out(korvaned_test::run_capture("ip netns pids " + netns_, rc));
    std::vector<pid_t> ids;
    for (pid_t id = 0; out >> id;) ids.push_back(id);
    return ids;
  }

  // Starts korvaned once more for the same user and home, as the first; its exit status.
  int run_second_korvaned() const { return daemon_->run_again(); }

  // korvaned's exit status once it ended, or -1.
  int korvaned_exit() { return daemon_->wait_exit(); }

  // Starts korvaned again on the same home once the first one ended; true once it answers.
  bool restart_korvaned() {
    daemon_->child.emplace(netns_, daemon_->command());
    std::string last;
    return korvane_until({"status"}, "\nKeyboard and mouse: ", last);
  }

  // The X server's own keyboard and mouse do `actions` (see kr-xtest-device).
  bool device(const std::vector<std::string>& actions) const { return x_.device(actions); }

  // Where the pointer is on this display, "x y".
  std::string pointer() const {
    auto ran = x_.xdotool({"getmouselocation"});
    std::smatch m;
    static const std::regex at("x:(-?[0-9]+) y:(-?[0-9]+)");
    if (!std::regex_search(ran.out, m, at)) return "";
    return m[1].str() + " " + m[2].str();
  }

 private:
  std::string name_;
  TestUser user_;
  std::string netns_;
  // Declared in the order they start; they end in the reverse one, korvaned first.
  kr_input::testing::Xvfb x_;
  std::optional<kr_input::testing::EventWindow> window_;
  kr_test::PrivateBus bus_;
  std::optional<kr_test::PulseServer> sound_;
  bool sound_running_ = false;
  std::optional<korvaned_test::Daemon> daemon_;
};

// Two computers, "alpha" and "beta", each in its own namespace of one veth pair.
struct TwoComputers {
  explicit TwoComputers(const TestUser& user)
      : alpha("alpha", user, net.ns(0)), beta("beta", user, net.ns(1)) {}
  // `settings`, `beta_settings`: what alpha's and beta's korvaned.toml hold besides their seat
  // and link.
  std::string start(const std::string& settings = "", const std::string& beta_settings = "") {
    auto a = alpha.start(settings);
    if (!a.empty()) return a;
    return beta.start(beta_settings);
  }
  std::string logs() const { return "\n--- alpha\n" + alpha.log() + "\n--- beta\n" + beta.log(); }

  kr_link::testing::NetnsPair net;
  Computer alpha;
  Computer beta;
};

// Whether `holds()` comes true within the limit, asked every 100 ms.
inline bool comes_true(const std::function<bool()>& holds) {
  return kr_test::eventually(holds, kLimit, 100ms);
}

// The korvaned processes in `computer`'s namespace.
inline std::vector<pid_t> korvaned_pids(const Computer& computer) {
  std::vector<pid_t> found;
  for (pid_t id : computer.pids()) {
    if (kr_test::read_file("/proc/" + std::to_string(id) + "/comm") == "korvaned\n") {
      found.push_back(id);
    }
  }
  return found;
}

// Whether `computer`'s log comes to hold `text` `times` times within the limit.
// How many times `text` stands in `computer`'s log now.
inline int log_count(const Computer& computer, const std::string& text) {
  const std::string log = computer.log();
  int found = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
  return found;
}

inline bool log_says(const Computer& computer, const std::string& text, int times = 1) {
  return comes_true([&] { return log_count(computer, text) >= times; });
}

// When korvaned logged the first line holding `text`, by the line's own UTC time stamp
// ("2026-12-16T19:18:08.018Z  INFO ..."); none when no line holds it.
inline std::optional<std::chrono::sys_time<std::chrono::milliseconds>> log_time(
    const Computer& computer, const std::string& text) {
  std::istringstream lines(computer.log());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) == std::string::npos) continue;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &s, &ms) !=
        7) {
      return std::nullopt;
    }
    using namespace std::chrono;
    return sys_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}} +
           hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
  }
  return std::nullopt;
}

// Moves input from `from` to `to` with `korvane move`; empty once each says where input is.
inline std::string move(const Computer& from, const Computer& to) {
  const auto moved = from.korvane({"move", to.name()});
  if (moved.status != 0) return "korvane move: " + moved.out + moved.err;
  std::string last;
  if (!from.korvane_until({"status"}, "\nKeyboard and mouse: on " + to.name() + ";", last)) {
    return from.name() + ": " + last;
  }
  if (!to.korvane_until(
          {"status"},
          "\nKeyboard and mouse: " + from.name() + "'s keyboard and mouse are in use here;",
          last)) {
    return to.name() + ": " + last;
  }
  return "";
}

// A test's two computers, made once the test may run here: as root (network namespaces), with
// the test user there. Each test suite derives its own name from it.
class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    user_ = TestUser::find();
    ASSERT_TRUE(user_) << "the test user is missing: run scripts/dev";
    net_.emplace(*user_);
  }
  TwoComputers& desk() { return *net_; }
  const TestUser& user() const { return *user_; }

 private:
  std::optional<TestUser> user_;
  std::optional<TwoComputers> net_;
};

// Both computers started (with `alpha_settings` and `beta_settings` in their korvaned.toml),
// paired by the command line and alpha listing beta online; a fatal failure with both logs when
// they are not.
inline void paired_desk(TwoComputers& net, const std::string& alpha_settings = "",
                        const std::string& beta_settings = "") {
  ASSERT_EQ(net.start(alpha_settings, beta_settings), "") << net.logs();
  ASSERT_NO_FATAL_FAILURE(
      korvaned_test::pair_by_command_line(net.alpha.daemon(), net.beta.daemon()));
  std::string last;
  ASSERT_TRUE(korvaned_test::lists_online(net.alpha.daemon(), "beta", last)) << last << net.logs();
}

}  // namespace korvane_e2e
