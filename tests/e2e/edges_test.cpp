// Crossing at screen edges: alpha's layout puts beta's screen right of alpha's and lower down, so
// pushing alpha's pointer out of its right edge moves input to beta with beta's pointer placed
// where the layout joins the two edges, and pushing it out of beta's left edge brings it home.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "kr_core/layout/geometry.hpp"
#include "kr_test/computer.hpp"

namespace korvane_e2e {
namespace {

// Xvfb's screen is 1280 by 1024 pixels with no physical size, so a pixel counts as one at 96
// dots per inch.
constexpr double kTenthsMmPerPx = kr_core::layout::kMmPerPx96 * 10;
constexpr int kWidth = 1280;
// Beta stands this many pixels lower than alpha on the desk, its left edge on alpha's right one.
constexpr int kBetaLower = 500;

std::string layout_settings() {
  const auto beta_x = static_cast<int>(std::ceil(kWidth * kTenthsMmPerPx));
  const auto beta_y = static_cast<int>(std::lround(kBetaLower * kTenthsMmPerPx));
  return "\n[layout.seats]\nalpha = [0, 0]\nbeta = [" + std::to_string(beta_x) + ", " +
         std::to_string(beta_y) + "]\n";
}

// Whether the pointer comes to stand at `where` ("x y") within the limit; `last` where it was.
bool pointer_reaches(const Computer& computer, const std::string& where, std::string& last) {
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
    last = computer.pointer();
    if (last == where) return true;
  }
  return false;
}

// One motion of `computer`'s own mouse by `dx`, more than the push that crosses (60 pixels):
// nothing of it is left to move the pointer on after the crossing.
bool push(const Computer& computer, int dx) {
  return computer.device({"move:" + std::to_string(dx) + ",0"});
}

// The computer a pointer crossed to looks at no push out of its edges for this long after it
// placed the pointer, so that the rest of the motion that crossed does not carry it straight back.
constexpr auto kArrivalQuiet = 300ms;

// Waits until `guest`'s quiet after it placed the arriving pointer is over, counted from its own
// log line: a push before then is let go by design. False when it never said it placed it.
bool arrival_quiet_over(const Computer& guest) {
  const auto placed = log_time(guest, "INFO the other computer's pointer came in at ");
  if (!placed) return false;
  // Beyond the quiet by a margin, as the line is written just after the pointer was placed.
  std::this_thread::sleep_until(*placed + kArrivalQuiet + 100ms);
  return true;
}

class Edges : public Desk {};

TEST_F(Edges, PushedPastTheRightEdgeInputCrossesToBetaAndBackOutOfItsLeftEdgeHome) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net, layout_settings()));
  std::string last;
  // Alpha has beta's displays, so its right edge leads there.
  ASSERT_TRUE(net.alpha.korvane_until({"layout"}, "\nbeta \\(online\\), at [^\n]*:\n  #", last))
      << last << net.logs();

  // Alpha's pointer at its right edge, 700 pixels down, pushed on to the right.
  const int row = 700;
  ASSERT_EQ(kr_input::testing::run(
                {"xdotool", "mousemove", std::to_string(kWidth - 1), std::to_string(row)},
                net.alpha.display())
                .status,
            0);
  ASSERT_TRUE(push(net.alpha, 80));
  ASSERT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: on beta;", last))
      << last << net.logs();
  ASSERT_TRUE(net.beta.korvane_until(
      {"status"}, "\nKeyboard and mouse: alpha's keyboard and mouse are in use here;", last))
      << last << net.logs();
  // Beta's pointer came in 2 pixels inside its left edge, at the height the layout gives.
  EXPECT_TRUE(pointer_reaches(net.beta, "2 " + std::to_string(row - kBetaLower), last))
      << last << net.logs();

  // Pushed left out of beta's left edge once beta looks at pushes again: input comes home and
  // alpha's pointer stands 2 pixels inside its right edge, at the height where it left beta.
  ASSERT_TRUE(arrival_quiet_over(net.beta)) << net.logs();
  ASSERT_TRUE(push(net.alpha, -80));
  EXPECT_TRUE(net.alpha.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();
  EXPECT_TRUE(net.beta.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last))
      << last << net.logs();
  EXPECT_TRUE(
      pointer_reaches(net.alpha, std::to_string(kWidth - 3) + " " + std::to_string(row), last))
      << last << net.logs();
}

}  // namespace
}  // namespace korvane_e2e
