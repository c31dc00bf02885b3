// korvaned as a process on a private system bus with dbusmock's logind: sleep, wake and
// shutdown reach the engine, the inhibitors follow, and without a bus korvaned runs on.

#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "logind_mock.hpp"
#include "process.hpp"

using namespace korvaned_test;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 60s;  // generous: the programs run under sanitizers on a busy machine
const std::string kReady = "no computer is paired yet";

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
  for (const char* name : {"kd-session", "firewall", "korvane power"}) {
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
