// Choosing the simulated platform at start: every library call goes to it from then on. A
// program of its own, since the choice holds for the rest of the process.

#include <gtest/gtest.h>

#include <array>

#include "kr_sys/files.hpp"
#include "kr_sys/host_name.hpp"
#include "kr_sys/process.hpp"
#include "kr_sys/random.hpp"
#include "kr_sys/sim/platform.hpp"

namespace {

TEST(PlatformChoice, ChosenOnceAtStartAndUsedByEveryFacility) {
  static kr_sys::sim::SimPlatform sim;
  sim.net.set_host_name("simulated");
  ASSERT_TRUE(kr_sys::choose_platform(sim.platform()));
  EXPECT_FALSE(kr_sys::choose_platform(kr_sys::linux_platform()));

  EXPECT_EQ(*kr_sys::host_name(), "simulated");

  std::array<std::uint8_t, 16> got{};
  std::array<std::uint8_t, 16> want{};
  kr_sys::fill_random(got);
  kr_sys::sim::SimRandom same_seed(1);
  same_seed.fill(want);
  EXPECT_EQ(got, want);

  ASSERT_FALSE(kr_sys::files::create_folders("/run/user", 0700));
  EXPECT_TRUE(sim.files.is_folder("/run/user"));
  EXPECT_TRUE(kr_sys::files::entry_exists("/run/user"));

  kr_sys::this_process().write_stderr("to the sim");
  EXPECT_EQ(sim.process.written_to_stderr(), "to the sim");
  EXPECT_EQ(kr_sys::files::process_id(), sim.process.process_id());
}

}  // namespace
