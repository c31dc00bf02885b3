#include "kr_link/pair/pair_code.hpp"
#include "kr_link/pair/check_code.hpp"

#include <gtest/gtest.h>

namespace kr_link::pair {
namespace {

TEST(PairCode, ShowsSixDigitsSplitThreeAndThree) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {7, "000 007"}, {999'999, "999 999"}, {0, "000 000"}, {42'917, "042 917"}};
  for (const auto& [value, shown] : cases) {
    EXPECT_EQ(PairCode{value}.fmt(), shown);
    EXPECT_EQ(fmt::format("{}", PairCode{value}), shown);
  }
}

TEST(PairCode, RandomValuesFromTheCeilingUpAreDrawnAgain) {
  const std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> cases = {
      {0, 0},
      {1'000'007, 7},
      {4'293'999'999, 999'999},
      {4'294'000'000, std::nullopt},
      {4'294'967'295, std::nullopt},
  };
  for (const auto& [random, code] : cases) {
    const auto got = PairCode::from_random(random);
    ASSERT_EQ(got.has_value(), code.has_value()) << random;
    if (code) {
      EXPECT_EQ(got->value, *code) << random;
    }
  }
}

TEST(CheckCode, ShowsEightDigitsSplitFourAndFour) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {7, "0000 0007"}, {99'999'999, "9999 9999"}, {12'345'678, "1234 5678"}, {42, "0000 0042"}};
  for (const auto& [value, shown] : cases) {
    EXPECT_EQ(CheckCode{value}.fmt(), shown);
    EXPECT_EQ(fmt::format("{}", CheckCode{value}), shown);
  }
}

}  // namespace
}  // namespace kr_link::pair
