// The chords with their usual keys: typed on alpha's own keyboard, the next-computer chord sends
// input to beta and the home chord brings it back; typed on beta's, the panic chord ends alpha's
// input there.

#include <gtest/gtest.h>

#include "kr_test/computer.hpp"

namespace korvane_e2e {
namespace {

// X key codes of Xvfb's keyboard.
using namespace keys;

// Holds `keys` down in order and lets them go in the reverse order.
std::vector<std::string> chord(std::vector<int> keys) {
  std::vector<std::string> actions;
  for (int k : keys) actions.push_back("key+" + std::to_string(k));
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    actions.push_back("key-" + std::to_string(*k));
  return actions;
}

class Chords : public Desk {};

TEST_F(Chords, NextHomeAndPanicMoveInputAsTheirNamesSay) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  std::string last;
  const std::string in_use = "\nKeyboard and mouse: alpha's keyboard and mouse are in use here;";

  // F11 on alpha: the next computer, the only other one.
  ASSERT_TRUE(net.alpha.device(chord({kF11})));
  ASSERT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: on beta;", last))
      << last << net.logs();
  ASSERT_TRUE(net.beta.korvane_until({"status"}, in_use, last)) << last << net.logs();

  // Ctrl+Alt+Super+H on alpha: home.
  ASSERT_TRUE(net.alpha.device(chord({kCtrl, kAlt, kSuper, kH})));
  ASSERT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();

  // Input on beta again, a key typed there from alpha, then Ctrl+Alt+Super+Escape on beta's own
  // keyboard: alpha's keyboard and mouse are ended there and come home.
  ASSERT_TRUE(net.alpha.device(chord({kF11})));
  ASSERT_TRUE(net.beta.korvane_until({"status"}, in_use, last)) << last << net.logs();
  ASSERT_TRUE(net.alpha.device(chord({kA})));
  ASSERT_TRUE(net.beta.device(chord({kCtrl, kAlt, kSuper, kEscape})));
  EXPECT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();
  EXPECT_TRUE(net.beta.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();
}

}  // namespace
}  // namespace korvane_e2e
