// The screen saver extension's idle time against xprintidle on a private Xvfb.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kr_sys/x11_idle.hpp"
#include "kr_test/xvfb.hpp"

namespace kr_input::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

TEST(IdleOnX, IdleTimeAgreesWithXprintidle) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  auto clock = kr_sys::x11::open_idle_clock(x.display());
  ASSERT_TRUE(clock) << clock.error();
  std::this_thread::sleep_for(1500ms);
  for (int round = 0; round < 2; ++round) {
    auto before = clock.value()->idle_time();
    ASSERT_TRUE(before) << before.error();
    const Ran printed = run({"xprintidle"}, x.display());
    ASSERT_EQ(printed.status, 0);
    auto after = clock.value()->idle_time();
    ASSERT_TRUE(after);
    // xprintidle read between the two readings of ours.
    const long theirs = std::stol(printed.out);
    EXPECT_LE(duration_cast<milliseconds>(before.value()).count(), theirs);
    EXPECT_GE(duration_cast<milliseconds>(after.value()).count(), theirs);
    EXPECT_GE(before.value(), 1s) << "no input since the server started";
    // Input starts the count again.
    ASSERT_EQ(x.xdotool({"mousemove", std::to_string(10 + round * 50), "10"}).status, 0);
    auto fresh = clock.value()->idle_time();
    ASSERT_TRUE(fresh);
    EXPECT_LT(fresh.value(), after.value());
    std::this_thread::sleep_for(1200ms);
  }
}

TEST(IdleOnX, AnUnreachableDisplayIsSaid) {
  auto clock = kr_sys::x11::open_idle_clock(":4093");
  ASSERT_FALSE(clock);
  EXPECT_EQ(clock.error(), "the X display :4093 cannot be reached");
}

}  // namespace
}  // namespace kr_input::testing
