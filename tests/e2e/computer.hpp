#pragma once

// One whole computer for tests of korvane end to end: a network namespace (made by the test's
// `Network`), an X server of its own with a focused window that records the key and button
// events it receives, a private system bus with logind and UPower on it, a home folder, and
// korvaned run there as the unprivileged test user with that display and bus. korvane runs as
// a user would run it: as that user, inside the namespace, on the same home. Everything is
// removed when the value goes away, whatever the test's outcome.

#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "event_window.hpp"
#include "kr_test/private_bus.hpp"
#include "korvane_process.hpp"
#include "logind_mock.hpp"
#include "netns.hpp"
#include "run_korvane.hpp"
#include "running_daemon.hpp"
#include "xvfb.hpp"

namespace korvane_e2e {

using namespace std::chrono_literals;
using korvane_test::KorvaneProcess;
using korvane_test::Ran;
using korvaned_test::kLimit;
using kr_test::TestUser;

inline constexpr auto kWait = std::chrono::duration_cast<std::chrono::seconds>(kLimit);

class Computer {
 public:
  Computer(const std::string& name, const TestUser& user, const std::string& netns)
      : name_(name), user_(user), netns_(netns), bus_(user) {}
  Computer(const Computer&) = delete;
  Computer& operator=(const Computer&) = delete;

  // Starts the display, the bus and korvaned; empty when all runs, else what did not.
  std::string start() {
    if (x_.display().empty()) return name_ + ": Xvfb did not start";
    window_.emplace(x_.display());
    if (!window_->ready()) return name_ + ": the window did not open";
    if (!bus_.ok()) return name_ + ": the bus did not start";
    if (!korvaned_test::start_logind(bus_)) return name_ + ": logind did not start";
    if (!bus_.start_mock("org.freedesktop.UPower", {"--template", "upower"})) {
      return name_ + ": UPower did not start";
    }
    daemon_.emplace(name_, user_, netns_, "",
                    std::vector<std::string>{"DISPLAY=" + x_.display(), bus_.env(),
                                             "XDG_SESSION_ID=c1"});
    if (!daemon_->ready()) return name_ + ": korvaned did not start\n" + log();
    return "";
  }

  const std::string& name() const { return name_; }
  const std::string& display() const { return x_.display(); }
  kr_input::testing::EventWindow& window() { return *window_; }
  const korvaned_test::Home& home() const { return daemon_->home; }
  std::string log() const { return daemon_ ? daemon_->home.log() : ""; }
  std::string env() const { return "KORVANE_HOME=" + daemon_->home.dir().string(); }

  // korvane with `args`, to its end.
  Ran korvane(const std::vector<std::string>& args) const {
    return korvane_test::run_korvane(args, {env()}, kWait, user_, netns_);
  }
  // korvane with `args` left running, its input a pipe the test writes to.
  std::unique_ptr<KorvaneProcess> start_korvane(const std::vector<std::string>& args) const {
    return std::make_unique<KorvaneProcess>(args, std::vector<std::string>{env()},
                                            KorvaneProcess::Input::Pipe, user_, netns_);
  }
  // Waits until `korvane args` succeeds with output matching `pattern`; the last answer.
  bool korvane_until(const std::vector<std::string>& args, const std::string& pattern,
                     std::string& last) const {
    const std::regex want(pattern);
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
      const auto ran = korvane(args);
      last = "status " + std::to_string(ran.status) + "\n" + ran.out + ran.err;
      if (ran.status == 0 && std::regex_search(ran.out, want)) return true;
    }
    return false;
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
  int run_second_korvaned() const {
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=" + std::to_string(user_.uid),
                                     "--regid=" + std::to_string(user_.gid),
                                     "--clear-groups",
                                     "env",
                                     "-i",
                                     "PATH=/usr/bin:/bin",
                                     "HOME=/nonexistent",
                                     env(),
                                     "DISPLAY=" + x_.display(),
                                     bus_.env(),
                                     "XDG_SESSION_ID=c1"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      argv.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    argv.push_back(KORVANED_PATH);
    kr_link::testing::Child second(netns_, std::move(argv));
    return second.wait(kLimit);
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
  std::optional<korvaned_test::Daemon> daemon_;
};

// Two computers, "alpha" and "beta", each in its own namespace of one veth pair.
struct TwoComputers {
  explicit TwoComputers(const TestUser& user)
      : alpha("alpha", user, net.ns(0)), beta("beta", user, net.ns(1)) {}
  std::string start() {
    auto a = alpha.start();
    if (!a.empty()) return a;
    return beta.start();
  }
  std::string logs() const { return "\n--- alpha\n" + alpha.log() + "\n--- beta\n" + beta.log(); }

  kr_link::testing::NetnsPair net;
  Computer alpha;
  Computer beta;
};

// The text `pattern`'s first group matched in `text`, or nothing.
inline std::optional<std::string> find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  return m[1].str();
}

inline const std::string kQuestion =
    "Do they match? Type yes to pair, anything else to cancel: ";

// Pairs `opener` and `joiner` with the command line alone: `korvane pair` on the one, `korvane
// pair --join` with the code it showed on the other, "yes" on both. Empty when both said they
// paired, else what went wrong.
inline std::string pair(Computer& opener, Computer& joiner) {
  auto open = opener.start_korvane({"pair"});
  if (!open->started()) return "korvane pair did not start";
  if (!open->wait_for_out("Waiting for the other computer.", kWait)) return open->out();
  const auto code = find(open->out(), "Pairing code: ([0-9]{3}[- ][0-9]{3}) ");
  if (!code) return "no code in: " + open->out();
  // The joining side is told nothing but the code, typed as shown: it finds the window by mDNS.
  auto join = joiner.start_korvane({"pair", "--join"});
  if (!join->started()) return "korvane pair --join did not start";
  join->type(*code + "\n");
  if (!join->wait_for_out(kQuestion, kWait)) return "joiner: " + join->out();
  if (!open->wait_for_out(kQuestion, kWait)) return "opener: " + open->out();
  const auto check_join = find(join->out(), "\nCheck code: ([0-9]+ [0-9]+)\n");
  const auto check_open = find(open->out(), "\nCheck code: ([0-9]+ [0-9]+)\n");
  if (!check_join || !check_open || *check_join != *check_open) {
    return "check codes differ:\n" + join->out() + "\n" + open->out();
  }
  join->type("yes\n");
  open->type("yes\n");
  const auto joined = join->finish(kWait);
  const auto opened = open->finish(kWait);
  if (joined.status != 0 || opened.status != 0 || !joined.err.empty() || !opened.err.empty()) {
    return "joiner: " + std::to_string(joined.status) + "\n" + joined.out + joined.err +
           "\nopener: " + std::to_string(opened.status) + "\n" + opened.out + opened.err;
  }
  const std::string paired = kQuestion + opener.name() + " is paired: it may type";
  if (joined.out.find(paired) == std::string::npos) return "joiner: " + joined.out;
  if (opened.out.find(kQuestion + joiner.name() + " is paired: it may type") ==
      std::string::npos) {
    return "opener: " + opened.out;
  }
  return "";
}

// Moves input from `from` to `to` with `korvane move`; empty once each says where input is.
inline std::string move(const Computer& from, const Computer& to) {
  const auto moved = from.korvane({"move", to.name()});
  if (moved.status != 0) return "korvane move: " + moved.out + moved.err;
  std::string last;
  if (!from.korvane_until({"status"}, "\nKeyboard and mouse: on " + to.name() + ";", last)) {
    return from.name() + ": " + last;
  }
  if (!to.korvane_until({"status"},
                        "\nKeyboard and mouse: " + from.name() +
                            "'s keyboard and mouse are in use here;",
                        last)) {
    return to.name() + ": " + last;
  }
  return "";
}

// The pattern of `korvane peers`'s row for `name` online: name, system, key, state.
inline std::string online_row(const std::string& name) {
  return "(^|\\s)" + name + "\\s+linux\\s+\\S+\\s+online\\s";
}

// Both computers started, paired by the command line and alpha listing beta online: "" or what
// went wrong, with both logs.
inline std::string paired_desk(TwoComputers& net) {
  if (auto started = net.start(); !started.empty()) return started + net.logs();
  if (auto paired = pair(net.alpha, net.beta); !paired.empty()) return paired + net.logs();
  std::string last;
  if (!net.alpha.korvane_until({"peers"}, online_row("beta"), last)) {
    return "alpha does not list beta online: " + last + net.logs();
  }
  return "";
}

}  // namespace korvane_e2e
