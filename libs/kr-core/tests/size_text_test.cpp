#include "kr_core/size_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kr_core {
namespace {

TEST(SizeText, DecimalUnitsOneDecimalBelowTen) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1.0 KB"},
      {9'940, "9.9 KB"},
      {9'990, "10.0 KB"},
      {9'999, "10.0 KB"},
      {10'000, "10 KB"},
      {15'000, "15 KB"},
      {999'999, "1000 KB"},
      {1'500'000, "1.5 MB"},
      {2'500'000, "2.5 MB"},
      {15'000'000, "15 MB"},
      {999'999'999, "1000 MB"},
      {999'000'000'000, "999 GB"},
      {1'073'741'824, "1.1 GB"},
      {5'000'000'000'000'000, "5000 TB"},
      {UINT64_MAX, "18446744 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace kr_core
