// korvaned as a process on a private system bus with dbusmock's logind: sleep, wake and
// shutdown reach the engine, the inhibitors follow, and without a bus korvaned runs on.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <set>

#include "kr_test/api_request.hpp"
#include "kr_test/bluez_mock.hpp"
#include "kr_test/logind_mock.hpp"
#include "kr_test/process.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/running_daemon.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

// The kernel's names of the process's threads.
std::set<std::string> thread_names(pid_t pid) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
}

TEST(KorvanedOnABus, SleepWakeAndShutdownReachTheEngine) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  kr_test::PrivateBus bus(user);
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(start_logind(bus));
  Home home;
  home.give_to(*user);
  Process p({}, &home, user, {bus.env(), "XDG_SESSION_ID=c1"});
  ASSERT_TRUE(wait_for_text(home.log_file(), kReady, kLimit)) << home.log();
  ASSERT_TRUE(inhibitors_become(bus, kShutdownHeld + kSleepHeld)) << inhibitors(bus);

  const auto names = thread_names(p.pid());
  for (const char* name :
       {"kd-session", "firewall", "korvane power", "korvaned-lock", "kd-displays", "korvaned-panel",
        "kd-bluetooth", "korvaned-pace", "korvaned-idle"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }

  ASSERT_EQ(emit_logind(bus, "PrepareForSleep", true), "");
  EXPECT_TRUE(wait_for_text(home.log_file(),
                            "this computer is going to sleep: input comes home first", kLimit))
      << home.log();
  EXPECT_TRUE(inhibitors_become(bus, kShutdownHeld)) << inhibitors(bus);

  ASSERT_EQ(emit_logind(bus, "PrepareForSleep", false), "");
  EXPECT_TRUE(wait_for_text(
      home.log_file(), "this computer woke from sleep; a route it slept through is over", kLimit))
      << home.log();
  EXPECT_TRUE(inhibitors_become(bus, kShutdownHeld + kSleepHeld)) << inhibitors(bus);

  ASSERT_EQ(emit_logind(bus, "PrepareForShutdown", true), "");
  auto exit = p.wait(kLimit);
  ASSERT_TRUE(exit) << home.log();
  EXPECT_EQ(exit->status, 0) << exit->err;
  EXPECT_NE(home.log().find(" INFO stopping (Linux is logging out or shutting down)"),
            std::string::npos)
      << home.log();
  EXPECT_TRUE(inhibitors_become(bus, "")) << inhibitors(bus);
}

// korvaned with the seat name "lap" on `bus` (none: a bus address that leads nowhere).
struct BusDaemon {
  Home home;
  std::optional<Process> proc;
  fs::path socket;
  BusDaemon(const TestUser& user, const kr_test::PrivateBus* bus) {
    fs::create_directories(home.config());
    std::ofstream(home.config() / "korvaned.toml") << "[seat]\nname = \"lap\"\n";
    home.give_to(user);
    socket = home.dir() / "run" / ("korvane-" + std::to_string(user.uid));
    std::vector<std::string> env{"XDG_SESSION_ID=c1"};
    if (bus) env.push_back(bus->env());
    proc.emplace(std::vector<std::string>{}, &home, user, env);
  }
  // Whether it said it is up and its socket is there, within the limit: the socket is bound
  // after the line is logged.
  bool ready() {
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
      if (home.log().find(kReady) != std::string::npos && fs::exists(socket)) return true;
    }
    return false;
  }
  // Stops it as a logout would; false when it did not end in time.
  bool stop() {
    if (!proc->wait_for_handler(SIGTERM)) return false;
    proc->signal(SIGTERM);
    return proc->wait(kLimit).has_value();
  }
};

TEST(KorvanedOnABus, TheLockRequestLocksThroughLogind) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  kr_test::PrivateBus bus(user);
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(start_logind(bus));
  // The test's lock screen: logind's Lock shows the session as locked.
  ASSERT_EQ(bus.python(std::string(kLogindSession) +
                       ".AddMethod('org.freedesktop.login1.Session', 'Lock', '', '', "
                       "'self.UpdateProperties(\"\", {\"LockedHint\": dbus.Boolean(True)})', "
                       "dbus_interface='org.freedesktop.DBus.Mock')"),
            "");
  BusDaemon d(*user, &bus);
  ASSERT_TRUE(d.ready()) << d.home.log();
  const std::string answer = ask(*user, d.home, d.socket, R"({"op":"lock"})");
  EXPECT_NE(answer.find(R"("body":{"kind":"done","message":"lap is locked"})"), std::string::npos)
      << answer << "\n"
      << d.home.log();
  EXPECT_TRUE(
      wait_for_text(d.home.log_file(), " INFO this computer is locked, as asked here", kLimit))
      << d.home.log();
  EXPECT_TRUE(d.stop());
}

TEST(KorvanedOnABus, TheFirewallCheckReachesTheWatcherOnlyWhileItRuns) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  kr_test::PrivateBus bus(user);
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(bus.start_mock("org.fedoraproject.FirewallD1",
                             {"org.fedoraproject.FirewallD1", "/org/fedoraproject/FirewallD1",
                              "org.fedoraproject.FirewallD1"}));
  struct Case {
    const kr_test::PrivateBus* bus;
    std::string answer;
  };
  const Case cases[] = {
      {&bus, R"("body":{"kind":"done","message":"korvaned looks at the firewall again"})"},
      {nullptr,
       R"("body":{"kind":"done","message":"this computer's firewall is not korvaned's to look at"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    BusDaemon d(*user, c.bus);
    ASSERT_TRUE(d.ready()) << d.home.log();
    if (!c.bus) {
      // Without a bus the watcher gives up once it has said why.
      ASSERT_TRUE(
          wait_for_text(d.home.log_file(), "korvaned cannot look at the firewall: ", kLimit))
          << d.home.log();
    }
    const std::string answer = ask(*user, d.home, d.socket, R"({"op":"firewall-check"})");
    EXPECT_NE(answer.find(c.answer), std::string::npos) << answer << "\n" << d.home.log();
    EXPECT_TRUE(d.stop());
  }
}

TEST(KorvanedOnABus, ThePhoneReceiverSaysWhatCameOfItInBluez) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  kr_test::PrivateBus bus(user);
  ASSERT_TRUE(bus.ok());
  auto run = [&](BusDaemon& d, std::vector<std::string> args) {
    args.insert(args.begin(), "bluetooth");
    auto ran =
        korvane_test::run_korvane(args, {"KORVANE_HOME=" + d.home.dir().string()}, kLimit, *user);
    return std::make_pair(ran.status, ran.out + ran.err);
  };
  const auto npos = std::string::npos;
  {
    // No BlueZ on the bus: the receiver cannot be served, and says why, as a connect does.
    BusDaemon d(*user, &bus);
    ASSERT_TRUE(d.ready()) << d.home.log();
    const std::string no_bluez = "BlueZ does not run (no org.bluez on the system bus)";
    auto [status, said] = run(d, {"receiver", "on"});
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(said.find("the phone receiver is on in korvaned.toml, but the devices that can play "
                        "here cannot be listed (" +
                        no_bluez + ")"),
              npos)
        << said;
    std::tie(status, said) = run(d, {"connect", "phone"});
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(said.find(no_bluez), npos) << said;
    EXPECT_TRUE(d.stop());
  }
  // A paired phone plays here through its audio-source profile.
  ASSERT_TRUE(kr_test::start_bluez(bus));
  const std::string phone = "/org/bluez/hci0/dev_AA_BB_CC_00_11_22";
  ASSERT_EQ(bus.python("m = obj('org.bluez', '/')\n"
                       "m.AddDevice('hci0', 'AA:BB:CC:00:11:22', 'Phone', "
                       "dbus_interface='org.bluez.Mock')\n"
                       "m.PairDevice('hci0', 'AA:BB:CC:00:11:22', 0x240404, "
                       "dbus_interface='org.bluez.Mock')\n"
                       "obj('org.bluez', '" +
                       phone +
                       "').UpdateProperties('org.bluez.Device1', {'Connected': "
                       "dbus.Boolean(True)}, dbus_interface='org.freedesktop.DBus.Mock')"),
            "");
  BusDaemon d(*user, &bus);
  ASSERT_TRUE(d.ready()) << d.home.log();
  auto [status, said] = run(d, {"receiver", "on"});
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(
      said.find("paired phones may play their sound here now: connect one from its Bluetooth menu"),
      npos)
      << said;
  EXPECT_EQ(kr_test::bluez_calls(bus, phone), "") << "turning it on only allows";
  std::tie(status, said) = run(d, {"receiver", "off"});
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("phones no longer play their sound here"), npos) << said;
  EXPECT_EQ(kr_test::bluez_calls(bus, phone),
            "DisconnectProfile 0000110a-0000-1000-8000-00805f9b34fb\n");
  EXPECT_TRUE(wait_for_text(d.home.log_file(),
                            " INFO Bluetooth: this computer no longer takes paired devices' sound, "
                            "and let go of Phone",
                            kLimit))
      << d.home.log();
  EXPECT_TRUE(d.stop());
}

TEST(KorvanedOnABus, WithoutABusKorvanedWarnsAndRunsOn) {
  auto user = TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  Home home;
  home.give_to(*user);
  Process p({}, &home, user);  // its bus address leads nowhere
  ASSERT_TRUE(wait_for_text(home.log_file(), kReady, kLimit)) << home.log();
  EXPECT_TRUE(wait_for_text(home.log_file(),
                            " WARN logind did not register korvaned for sleep notices (no system "
                            "bus: ",
                            kLimit))
      << home.log();
  EXPECT_TRUE(wait_for_text(
      home.log_file(), " WARN korvaned cannot hear logout and shutdown: no system bus: ", kLimit))
      << home.log();
  ASSERT_TRUE(p.wait_for_handler(SIGTERM));
  p.signal(SIGTERM);
  auto exit = p.wait(kLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0) << exit->err;
}

}  // namespace
