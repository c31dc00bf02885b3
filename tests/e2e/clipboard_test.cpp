// The clipboard follows input: text copied on alpha pastes on beta once input moved there, and
// text copied on beta pastes on alpha once it came home.

#include <gtest/gtest.h>

#include "kr_test/computer.hpp"
#include "kr_test/xclip.hpp"

namespace korvane_e2e {
namespace {

using korvaned::engine::testing::xclip_copy;
using korvaned::engine::testing::xclip_paste_until;

class Clipboard : public Desk {};

TEST_F(Clipboard, CopiedTextFollowsInputThereAndBack) {
  TwoComputers& net = desk();
  ASSERT_NO_FATAL_FAILURE(paired_desk(net));
  std::string last;

  const std::string there = "from alpha: ünïcode, two\nlines";
  ASSERT_TRUE(xclip_copy(net.alpha.display(), there, kLimit));
  ASSERT_EQ(move(net.alpha, net.beta), "") << net.logs();
  EXPECT_EQ(xclip_paste_until(net.beta.display(), there, kLimit), there) << net.logs();

  const std::string back = "from beta";
  ASSERT_TRUE(xclip_copy(net.beta.display(), back, kLimit));
  const auto home = net.alpha.korvane({"home"});
  ASSERT_EQ(home.status, 0) << home.out << home.err << net.logs();
  EXPECT_EQ(xclip_paste_until(net.alpha.display(), back, kLimit), back) << net.logs();
}

}  // namespace
}  // namespace korvane_e2e
