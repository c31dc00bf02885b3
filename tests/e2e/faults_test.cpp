// Whole computers when something fails: the computer input went to is killed, or korvaned is
// started a second time for the same user.

#include <signal.h>

#include <gtest/gtest.h>

#include "computer.hpp"

namespace korvane_e2e {
namespace {

using kr_input::testing::key_down;
using kr_input::testing::key_up;
using kr_input::testing::untimed;

// The korvaned processes in `computer`'s namespace.
std::vector<pid_t> korvaneds(const Computer& computer) {
  std::vector<pid_t> found;
  for (pid_t id : computer.pids()) {
    if (kr_test::read_file("/proc/" + std::to_string(id) + "/comm") == "korvaned\n") {
      found.push_back(id);
    }
  }
  return found;
}

class Faults : public Desk {};

TEST_F(Faults, InputComesHomeWhenTheOtherComputersKorvanedIsKilled) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  std::string last;
  ASSERT_EQ(move(net.alpha, net.beta), "") << net.logs();

  const auto killed = korvaneds(net.beta);
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(::kill(killed[0], SIGKILL), 0);

  EXPECT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: here", last))
      << last << net.logs();
  // alpha's keyboard types on alpha again.
  ASSERT_TRUE(net.alpha.device({"key+38", "key-38"}));
  EXPECT_EQ(untimed(net.alpha.window().take(2, kLimit)),
            (std::vector{key_down(38), key_up(38)}))
      << net.logs();
}

TEST_F(Faults, ASecondKorvanedForTheSameUserLeavesTheFirstServing) {
  TwoComputers& net = desk();
  ASSERT_EQ(net.alpha.start(), "");
  const auto first = korvaneds(net.alpha);
  ASSERT_EQ(first.size(), 1u);

  EXPECT_EQ(net.alpha.run_second_korvaned(), 0) << net.alpha.log();
  EXPECT_NE(net.alpha.log().find(
                "korvaned is already running for this user: `korvane status` talks to it"),
            std::string::npos)
      << net.alpha.log();
  EXPECT_EQ(korvaneds(net.alpha), first);
  const auto status = net.alpha.korvane({"status"});
  EXPECT_EQ(status.status, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("\nKeyboard and mouse: here"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace korvane_e2e
