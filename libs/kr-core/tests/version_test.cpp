#include "kr_core/version.hpp"

#include <gtest/gtest.h>

TEST(Version, TextAndApi) {
  EXPECT_EQ(kr_core::kVersion, "0.9.0");
  EXPECT_EQ(kr_core::kApiVersion, 8u);
}
