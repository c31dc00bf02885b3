// Whole computers when something fails: the computer input went to is killed and started
// again, the link between them is cut for a while, korvaned is stopped while its input is on the
// other computer, or korvaned is started a second time for the same user.

#include <signal.h>

#include <gtest/gtest.h>

#include "kr_test/computer.hpp"

namespace korvane_e2e {
namespace {

using kr_input::testing::key_down;
using kr_input::testing::key_up;
using kr_input::testing::untimed;

using namespace keys;

// The actions of `key` pressed and let go on a computer's own keyboard.
std::vector<std::string> tap(std::uint8_t key) {
  return {"key+" + std::to_string(key), "key-" + std::to_string(key)};
}

// The desk paired with alpha's input moved to beta and Shift held down on alpha's keyboard, so
// held on beta too.
void shift_held_on_beta(TwoComputers& net) {
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  ASSERT_EQ(move(net.alpha, net.beta), "") << net.logs();
  ASSERT_TRUE(net.alpha.device({"key+" + std::to_string(kShift)}));
  ASSERT_EQ(untimed(net.beta.window().take(1, kLimit)), std::vector{key_down(kShift)})
      << net.logs();
}

class Faults : public Desk {};

TEST_F(Faults, InputComesHomeWhenTheOtherComputersKorvanedIsKilledAndItComesBackByItself) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  std::string last;
  ASSERT_EQ(move(net.alpha, net.beta), "") << net.logs();

  const auto killed = korvaned_pids(net.beta);
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(::kill(killed[0], SIGKILL), 0);

  EXPECT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: here", last))
      << last << net.logs();
  // alpha's keyboard types on alpha again, once keys typed just after input came home by itself
  // are no longer taken for keys meant for beta.
  ASSERT_TRUE(log_says(net.alpha, "the last input grab is out")) << net.logs();
  ASSERT_TRUE(net.alpha.device(tap(kA)));
  EXPECT_EQ(untimed(net.alpha.window().take(2, kLimit)), (std::vector{key_down(kA), key_up(kA)}))
      << net.logs();

  // Beta's korvaned started again: alpha finds it online with no command, and a move works.
  ASSERT_TRUE(net.beta.restart_korvaned()) << net.logs();
  // Until the new beta connects, alpha may still hold the connection to the killed one.
  ASSERT_TRUE(log_says(net.alpha, "link up: beta", 2)) << net.logs();
  ASSERT_TRUE(korvaned_test::lists_online(net.alpha.daemon(), "beta", last)) << last << net.logs();
  ASSERT_EQ(move(net.alpha, net.beta), "") << net.logs();
  ASSERT_TRUE(net.alpha.device(tap(kA)));
  EXPECT_EQ(untimed(net.beta.window().take(2, kLimit)), (std::vector{key_down(kA), key_up(kA)}))
      << net.logs();
}

TEST_F(Faults, ALinkCutForFiveSecondsBringsInputHomeAndTheComputersReconnect) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(shift_held_on_beta(net));
  std::string last;

  const auto cut_at = std::chrono::steady_clock::now();
  const std::string link = "ip -n " + net.net.ns(0) + " link set " + net.net.link(0);
  ASSERT_EQ(kr_link::testing::run_quiet(link + " down"), 0);
  // While the link is down, input comes home and beta lets go of the Shift alpha held.
  EXPECT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();
  EXPECT_EQ(untimed(net.beta.window().take(1, kLimit)), std::vector{key_up(kShift)}) << net.logs();
  EXPECT_TRUE(net.beta.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();
  std::this_thread::sleep_until(cut_at + 5s);
  ASSERT_EQ(kr_link::testing::run_quiet(link + " up"), 0);
  ASSERT_TRUE(net.alpha.device({"key-" + std::to_string(kShift)}));

  // Online again with no command, and input moves to beta as before.
  ASSERT_TRUE(korvaned_test::lists_online(net.alpha.daemon(), "beta", last)) << last << net.logs();
  ASSERT_EQ(move(net.alpha, net.beta), "") << net.logs();
  ASSERT_TRUE(net.alpha.device(tap(kA)));
  EXPECT_EQ(untimed(net.beta.window().take(2, kLimit)), (std::vector{key_down(kA), key_up(kA)}))
      << net.logs();
}

TEST_F(Faults, StoppedWhileItsInputIsElsewhereKorvanedBringsItHomeFirstAndExitsZero) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(shift_held_on_beta(net));
  std::string last;

  const auto stopped = korvaned_pids(net.alpha);
  ASSERT_EQ(stopped.size(), 1u);
  ASSERT_EQ(::kill(stopped[0], SIGTERM), 0);
  EXPECT_EQ(net.alpha.korvaned_exit(), 0) << net.logs();
  // Input had come home when the stop went on: korvaned did not have to cut the return short.
  EXPECT_EQ(net.alpha.log().find("stopping before the return finished"), std::string::npos)
      << net.logs();

  // Beta let go of the Shift and no longer has alpha's input.
  EXPECT_EQ(untimed(net.beta.window().take(1, kLimit)), std::vector{key_up(kShift)}) << net.logs();
  EXPECT_TRUE(net.beta.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();
  // Alpha's keys stay on alpha now; the Shift let go there may show first.
  ASSERT_TRUE(net.alpha.device(
      {"key-" + std::to_string(kShift), "key+" + std::to_string(kA), "key-" + std::to_string(kA)}));
  auto keys = untimed(net.alpha.window().take(2, kLimit));
  if (!keys.empty() && keys.front() == key_up(kShift)) {
    keys.erase(keys.begin());
    const auto more = untimed(net.alpha.window().take(1, kLimit));
    keys.insert(keys.end(), more.begin(), more.end());
  }
  EXPECT_EQ(keys, (std::vector{key_down(kA), key_up(kA)})) << net.logs();
  EXPECT_EQ(net.beta.window().take(1, 1s).size(), 0u) << net.logs();
}

TEST_F(Faults, ASecondKorvanedForTheSameUserLeavesTheFirstServing) {
  TwoComputers& net = desk();
  ASSERT_EQ(net.alpha.start(), "");
  const auto first = korvaned_pids(net.alpha);
  ASSERT_EQ(first.size(), 1u);

  EXPECT_EQ(net.alpha.run_second_korvaned(), 0) << net.alpha.log();
  EXPECT_NE(net.alpha.log().find(
                "korvaned is already running for this user: `korvane status` talks to it"),
            std::string::npos)
      << net.alpha.log();
  EXPECT_EQ(korvaned_pids(net.alpha), first);
  const auto status = net.alpha.korvane({"status"});
  EXPECT_EQ(status.status, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("\nKeyboard and mouse: here"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace korvane_e2e
