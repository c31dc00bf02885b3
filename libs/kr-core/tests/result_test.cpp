#include "kr_core/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

kr_core::Result<int, std::string> half(int n) {
  if (n % 2 != 0) return kr_core::Err{std::string("odd")};
  return n / 2;
}

}  // namespace

TEST(Result, CarriesValueOrError) {
  auto good = half(8);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  auto bad = half(7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "odd");
  kr_core::Status<std::string> done = kr_core::kOk;
  EXPECT_TRUE(done.ok());
}
