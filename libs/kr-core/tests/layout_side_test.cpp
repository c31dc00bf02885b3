#include "kr_core/layout/side.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kr_core::layout::opposite;
using kr_core::layout::Side;
using kr_core::layout::side_from_word;
using kr_core::layout::side_word;

TEST(Side, ReadsExactlyTheFourWords) {
  struct Case {
    std::string word;
    Side side;
  };
  const Case cases[] = {
      {"left", Side::left}, {"right", Side::right}, {"top", Side::top}, {"bottom", Side::bottom}};
  for (const auto& c : cases) {
    auto side = side_from_word(c.word);
    ASSERT_TRUE(side.ok()) << c.word;
    EXPECT_EQ(*side, c.side);
    EXPECT_EQ(side_word(c.side), c.word);
  }
  EXPECT_EQ(static_cast<int>(Side::left), 0);
  EXPECT_EQ(static_cast<int>(Side::right), 1);
  EXPECT_EQ(static_cast<int>(Side::top), 2);
  EXPECT_EQ(static_cast<int>(Side::bottom), 3);
}

TEST(Side, RefusesOtherWordsWithTheirText) {
  const std::string expectation = "`, expected one of `left`, `right`, `top`, `bottom`";
  for (std::string word : {"Left", "LEFT", " left", "left ", "", "up", "lef", "leftx", "0"}) {
    auto side = side_from_word(word);
    ASSERT_FALSE(side.ok()) << word;
    EXPECT_EQ(side.error().word, word);
    EXPECT_EQ(side.error().message(), "unknown variant `" + word + expectation);
  }
  EXPECT_EQ(side_from_word("Left").error().message(),
            "unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`");
}

TEST(Side, OppositeSwapsEachPair) {
  EXPECT_EQ(opposite(Side::left), Side::right);
  EXPECT_EQ(opposite(Side::right), Side::left);
  EXPECT_EQ(opposite(Side::top), Side::bottom);
  EXPECT_EQ(opposite(Side::bottom), Side::top);
}

}  // namespace
