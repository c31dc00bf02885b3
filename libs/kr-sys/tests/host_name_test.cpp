#include "kr_sys/host_name.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(HostName, MatchesTheKernelsRecord) {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string expected;
  ASSERT_TRUE(std::getline(in, expected));

  auto name = kr_sys::host_name();
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_EQ(*name, expected);
  EXPECT_FALSE(name->empty());
  EXPECT_LE(name->size(), kr_sys::kHostNameMax);
}
